"""No window of the real program ever downloads: a presentation page that loads
attachments (in a frame and at the top), a type the view cannot show, and a
link with a download attribute, under names that exist in HOME and in the
Downloads folder that user-dirs.dirs names, leaves every file under HOME as it
was and keeps answering through its bridge; so does a page that loads
attachments in every frame over and over."""

import os
import time
import unittest

from harness import wait_until
from presentation import DUMMY1, PresentationCase

PDF = b"%PDF-1.4 hostile replacement\n"
ATTACHMENT = {"Content-Disposition": 'attachment; filename="thesis.pdf"'}
NOTES_ATTACHMENT = {"Content-Disposition": "attachment; filename=notes.txt"}
# What the test puts in place before the program starts.
THESIS = b"the thesis, four years of work\n"
NOTES = b"notes that must stay\n"


def listing(home, skipped):
    """Every file and folder under home (the `skipped` folders aside, by
    their path relative to home): relative path -> (kind, size, mtime, bytes
    of small files)."""
    found = {}
    for root, dirs, names in os.walk(home):
        relative_root = os.path.relpath(root, home)
        dirs[:] = [d for d in dirs
                   if os.path.normpath(os.path.join(relative_root, d)) not in skipped]
        for name in dirs + names:
            path = os.path.join(root, name)
            relative = os.path.normpath(os.path.join(relative_root, name))
            info = os.lstat(path)
            content = None
            if os.path.isfile(path) and not os.path.islink(path) and info.st_size < 65536:
                with open(path, "rb") as handle:
                    content = handle.read()
            found[relative] = ("dir" if name in dirs else "file", info.st_size,
                               info.st_mtime_ns, content)
    return found


class DownloadsTest(PresentationCase):
    def setUp(self):
        super().setUp()
        home = self.session.home
        self.downloads = os.path.join(home, "Downloads")
        os.makedirs(self.downloads)
        config = self.session.env["XDG_CONFIG_HOME"]
        with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        for folder in (home, self.downloads):
            for name, content in (("thesis.pdf", THESIS), ("notes.txt", NOTES)):
                with open(os.path.join(folder, name), "wb") as handle:
                    handle.write(content)

        files = self.service.files
        files["/files/thesis.pdf"] = ("application/pdf", ATTACHMENT, PDF)
        files["/files/notes"] = ("text/plain", NOTES_ATTACHMENT, b"replaced notes\n")
        # A type the view cannot show, under names that exist.
        files["/files/notes.txt"] = ("application/x-velto-unknown", {}, b"\x00\x01 unknown")
        files["/files/type/thesis.pdf"] = ("application/octet-stream", {}, b"\x00 octets")
        files["/files/plain.txt"] = ("text/plain", {}, b"plain text")
        # Written by the program's start and its web engine at any time: its
        # settings, WebKit's caches and storage, the graphics and media
        # caches. The listing is taken once the pages are ready, after the
        # start's own files (the desktop entry, the icon) are in place.
        self.skipped = {".config/app.velto.presenter", ".cache/velto-presenter",
                        ".local/share/velto-presenter", ".cache/mesa_shader_cache",
                        ".cache/gstreamer-1.0"}

    def start(self):
        show = self.open()
        show.wait_ready()
        return show.program

    def requested(self, path, count=1):
        return wait_until(lambda: len([r for r in list(self.service.requests)
                                       if r["path"] == path]) >= count, timeout=20)

    def answers(self, view):
        """The page's bridge answers a request (the program and the page live).
        The command is sent again when it went astray: a refused load of the
        top frame cancels the page's requests in flight, the control's
        hand-over of a command among them."""
        code = 'return await window.__VELTO_PRESENTER__.request({"action": "displays"});'
        for attempt in range(4):
            try:
                answer = self.control.run(view, code, timeout=15)
                break
            except TimeoutError:
                if attempt == 3:
                    raise
        self.assertEqual(answer["selected"], DUMMY1)

    def assert_home_unchanged(self, before):
        # A download would have been written (or a clash removed) within the
        # time the requests took; give it a moment more to show.
        time.sleep(1.0)
        after = listing(self.session.home, self.skipped)
        for folder in (self.session.home, self.downloads):
            for name, content in (("thesis.pdf", THESIS), ("notes.txt", NOTES)):
                with open(os.path.join(folder, name), "rb") as handle:
                    self.assertEqual(handle.read(), content, os.path.join(folder, name))
        added = sorted(set(after) - set(before))
        removed = sorted(set(before) - set(after))
        changed = sorted(path for path in set(after) & set(before)
                         if after[path] != before[path] and after[path][0] == "file")
        self.assertEqual((added, removed, changed), ([], [], []))

    def test_attachments_unknown_types_and_download_links_write_nothing(self):
        program = self.start()
        before = listing(self.session.home, self.skipped)
        frame = ("{{ const f = document.createElement('iframe'); f.src = {!r};"
                 " document.body.appendChild(f); }}")
        steps = [
            ("presenter", frame.format("/files/thesis.pdf"), "/files/thesis.pdf"),
            ("slides", frame.format("/files/notes"), "/files/notes"),
            ("presenter", frame.format("/files/notes.txt"), "/files/notes.txt"),
            ("slides", frame.format("/files/type/thesis.pdf"), "/files/type/thesis.pdf"),
            ("presenter", "location.href = '/files/thesis.pdf';", "/files/thesis.pdf"),
            ("slides", "location.href = '/files/notes.txt';", "/files/notes.txt"),
            ("presenter", "{ const a = document.createElement('a'); a.href = '/files/plain.txt';"
                          " a.download = 'thesis.pdf'; document.body.appendChild(a);"
                          " a.click(); }", "/files/plain.txt"),
        ]
        counts = {}
        for view, code, path in steps:
            with self.subTest(view=view, code=code):
                counts[path] = counts.get(path, 0) + 1
                if "location.href" in code:
                    # A refused load of the top frame cancels the page's own
                    # requests in flight, the control's answer among them.
                    self.control.submit(view, code)
                else:
                    self.control.run(view, code)
                # A download link may end before any request: then none is made.
                if "a.download" not in code:
                    self.assertTrue(self.requested(path, counts[path]), path)
                self.answers(view)
        self.assert_home_unchanged(before)
        # The presentation is still the one loaded: nothing replaced the pages.
        for view in ("presenter", "slides"):
            href = self.control.run(view, "return location.pathname;")
            self.assertEqual(href, "/projects/demo/present")
        self.assertTrue(program.running())

    def test_attachments_in_every_frame_over_and_over_leave_the_program_responsive(self):
        program = self.start()
        before = listing(self.session.home, self.skipped)
        # Twelve frames load an attachment each tenth of a second for six
        # seconds; the slides page sends its top frame to one as well.
        flood = """
          const frames = [];
          for (let i = 0; i < 12; ++i) {
            const f = document.createElement('iframe');
            document.body.appendChild(f);
            frames.push(f);
          }
          let n = 0;
          const end = Date.now() + 6000;
          const timer = setInterval(async () => {
            if (Date.now() > end) {
              clearInterval(timer);
              // Over: the page's own report says whether its bridge answers.
              let selected = null;
              try {
                selected = (await window.__VELTO_PRESENTER__.request({action: 'displays'})).selected;
              } catch (error) { selected = String(error); }
              window.__REPORT__('flood-over', {selected});
              return;
            }
            for (const f of frames) {
              n += 1;
              f.src = (n % 2 ? '/files/thesis.pdf' : '/files/notes.txt') + '?n=' + n;
            }
            if (TOP && n % 36 === 0) location.href = '/files/thesis.pdf?top=' + n;
          }, 100);
          return true;
        """
        self.assertTrue(self.control.run("presenter", flood.replace("TOP", "false")))
        self.assertTrue(self.control.run("slides", flood.replace("TOP", "true")))
        # While the pages flood, the presenter page answers through the bridge.
        self.answers("presenter")

        def attachment_requests():
            return len([r for r in list(self.service.requests)
                        if r["path"] in ("/files/thesis.pdf", "/files/notes.txt")])
        self.assertTrue(wait_until(lambda: attachment_requests() >= 200, timeout=30),
                        attachment_requests())
        # Once the flood is over (no request for a second), both answer.
        last = [attachment_requests(), time.monotonic()]

        def quiet():
            count = attachment_requests()
            if count != last[0]:
                last[:] = [count, time.monotonic()]
            return time.monotonic() - last[1] >= 1.0
        self.assertTrue(wait_until(quiet, timeout=30))
        for view in ("presenter", "slides"):
            report = self.service.wait_for_report({"event": "flood-over", "view": view})
            self.assertEqual(report["selected"], DUMMY1)
        self.answers("presenter")
        self.assert_home_unchanged(before)
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
