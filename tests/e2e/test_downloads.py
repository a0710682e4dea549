"""No window of the real program ever downloads: a presentation page that loads
attachments (in a frame and at the top), a type the view cannot show, and a
link with a download attribute, under names that exist in HOME and in the
Downloads folder that user-dirs.dirs names, leaves every file under HOME as it
was and keeps answering through its bridge; so does a page that loads
attachments in every frame over and over."""

import json
import os
import time
import unittest

from harness import BOUND, wait_until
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
                                       if r["path"] == path]) >= count, timeout=BOUND)

    def run_again(self, view, code, attempts=4):
        """Runs `code` in the page of `view`, sent again when it went astray: a
        refused load of the top frame cancels the page's requests in flight,
        the control's hand-over of a command among them, also a while after
        the page asked for that load. Each try gets its share of the bound."""
        for attempt in range(attempts):
            try:
                return self.control.run(view, code, timeout=BOUND / attempts)
            except TimeoutError:
                if attempt == attempts - 1:
                    raise
        return None

    def answers(self, view):
        """The page's bridge answers a request (the program and the page live)."""
        code = 'return await window.__VELTO_PRESENTER__.request({"action": "displays"});'
        self.assertEqual(self.run_again(view, code)["selected"], DUMMY1)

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
            href = self.run_again(view, "return location.pathname;")
            self.assertEqual(href, "/projects/demo/present")
        self.assertTrue(program.running())

    def test_attachments_in_every_frame_over_and_over_leave_the_program_responsive(self):
        program = self.start()
        before = listing(self.session.home, self.skipped)
        # Twelve frames load an attachment each, round after round, a tenth of
        # a second apart; the slides page sends its top frame to one every
        # third round as well. The number of rounds is fixed, whatever the
        # machine's speed; at the end the page reports how far it came, again
        # and again until the report gets through (a refused load of the top
        # frame cancels the page's requests in flight).
        flood = """
          const frames = [];
          for (let i = 0; i < FRAMES; ++i) {
            const f = document.createElement('iframe');
            document.body.appendChild(f);
            frames.push(f);
          }
          const pause = (ms) => new Promise((done) => setTimeout(done, ms));
          (async () => {
            let n = 0;
            let top = null;
            for (let round = 1; round <= ROUNDS; ++round) {
              for (const f of frames) {
                n += 1;
                f.src = (n % 2 ? '/files/thesis.pdf' : '/files/notes.txt') + '?n=' + n;
              }
              if (TOP && round % 3 === 0) {
                top = n;
                location.href = '/files/thesis.pdf?top=' + n;
              }
              await pause(100);
            }
            const body = JSON.stringify({event: 'flood-over', view: VIEW, n, top});
            for (;;) {
              try {
                const answer = await fetch('/report', {
                  method: 'POST', headers: {'Content-Type': 'application/json'}, body});
                if (answer.ok) return;
              } catch (error) {}
              await pause(100);
            }
          })();
          return true;
        """
        frames, rounds = 12, 60
        for view, top in (("presenter", "false"), ("slides", "true")):
            # Not waited for: a refused top-frame load may cancel the answer.
            self.control.submit(view, flood.replace("FRAMES", str(frames))
                                .replace("ROUNDS", str(rounds)).replace("TOP", top)
                                .replace("VIEW", json.dumps(view)))
        # While the pages flood, the presenter page answers through the bridge.
        self.answers("presenter")

        over = {view: self.service.wait_for_report({"event": "flood-over", "view": view},
                                                   timeout=BOUND)
                for view in ("presenter", "slides")}
        for view in ("presenter", "slides"):
            self.assertEqual(over[view]["n"], frames * rounds, view)

        def asked(path, query):
            return lambda r: r["path"] == path and r["query"] == query
        # Loads that nothing came after reach the service: the presenter's
        # last round, the slides' last top-frame load.
        last = frames * rounds
        for n in range(last - frames + 1, last + 1):
            path = "/files/thesis.pdf" if n % 2 else "/files/notes.txt"
            self.service.wait_for_request(asked(path, f"n={n}"), timeout=BOUND)
        self.service.wait_for_request(asked("/files/thesis.pdf", f"top={over['slides']['top']}"),
                                      timeout=BOUND)

        # The program still answers both pages, and still shows the presentation.
        for view in ("presenter", "slides"):
            self.answers(view)
            self.assertEqual(self.run_again(view, "return location.pathname;"),
                             "/projects/demo/present")
        self.assert_home_unchanged(before)
        self.assertTrue(program.running())

if __name__ == "__main__":
    unittest.main()
