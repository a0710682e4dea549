"""The layer check itself: each wrong include in a small made-up tree is
reported, and each allowed one is not."""

import importlib.util
import os
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layers.py")

spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)


def make_tree(root, files):
    for relative, includes in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write("// a file of the made-up tree\n")
            for include in includes:
                out.write(f"#include {include}\n")
    for top in ("platform", "src"):
        os.makedirs(os.path.join(root, top), exist_ok=True)


def problems_of(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        return check_layers.check(root)


class WrongIncludesAreReported(unittest.TestCase):
    CASES = [
        # (file, include, why it is wrong)
        ("platform/base/a.cpp", '"platform/shell/app.h"', "base below the shell"),
        ("platform/base/a.cpp", '"platform/runtime/task.h"', "base below the runtime"),
        ("platform/url/a.cpp", '"platform/runtime/task.h"', "url below the runtime"),
        ("platform/json/a.h", '"platform/shell/app.h"', "json below the shell"),
        ("platform/shell/a.cpp", '"src/main/config.h"', "platform never sees src/"),
        ("platform/runtime/a.cpp", '"src/presentation/state.h"', "platform never sees src/"),
        ("platform/newthing/a.cpp", '"platform/shell/app.h"', "an unlisted platform module"),
        ("src/installation/a.cpp", '"src/presentation/link.h"', "installation and presentation"),
        ("src/presentation/a.cpp", '"src/installation/bundle.h"', "presentation and installation"),
        ("src/presentation/displays.cpp", "<gtk/gtk.h>", "GTK outside the placement file"),
        ("src/main/a.cpp", "<webkit2/webkit2.h>", "WebKit outside the shell"),
        ("src/main/a.cpp", "<libsoup/soup.h>", "libsoup outside the shell"),
        ("platform/runtime/a.cpp", "<gio/gio.h>", "GIO outside the shell"),
        ("src/installation/a.cpp", "<gio/gio.h>", "GIO outside the shell"),
        ("src/start/a.cpp", "<gtk/gtk.h>", "GTK in the start-up part"),
        ("src/start/a.cpp", '"src/presentation/link.h"', "the start-up part and presentation"),
        ("src/start/a.cpp", '"platform/shell/app_core.h"', "the start-up part and the shell"),
        ("src/start/a.cpp", '"platform/runtime/task.h"', "the start-up part and the runtime"),
        ("src/main/a.cpp", '"tests/support/main_loop.h"', "program code and the tests"),
        ("src/newmodule/a.cpp", '"platform/base/result.h"', "a src module without a rule"),
        ("src/main/a.cpp", '"src/start/startup.h"', "the application library and start-up"),
        ("src/start/a.cpp", '"src/installation/installer.h"', "start-up and the installer"),
        ("src/start/a.cpp", '"src/main/config.h"', "start-up and the application library"),
        ("src/ui_interface/ui_entry.h", '"platform/base/result.h"', "the interface on a module"),
        ("src/ui_interface/ui_entry.h", '"src/start/ui_library.h"', "the interface on a side"),
    ]

    def test_each_case_is_reported(self):
        for relative, include, why in self.CASES:
            with self.subTest(file=relative, include=include, why=why):
                found = problems_of({relative: [include]})
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(relative), found)

    def test_window_system_reached_through_headers_of_the_start_up_part(self):
        found = problems_of({
            "src/start/main.cpp": ['"src/start/entry.h"'],
            "src/start/entry.h": ['"platform/shell/single_instance.h"'],
            "platform/shell/single_instance.h": ['"platform/shell/gobject_ptr.h"'],
            "platform/shell/gobject_ptr.h": ["<webkit2/webkit2.h>"],
        })
        self.assertTrue(any("src/start/main.cpp: reaches <webkit2/webkit2.h>" in line
                            and "gobject_ptr.h" in line for line in found), found)
        self.assertTrue(any(line.startswith("src/start/entry.h: reaches") for line in found), found)


class ModulesThatIncludeEachOtherAreReported(unittest.TestCase):
    """Circles fail whatever the rules allow: the rules are widened here so
    that only the circle is wrong."""

    def circle_lines(self, found):
        return [line for line in found if line.startswith("modules include each other")]

    def test_a_two_way_pair(self):
        widened = {"src/presentation": check_layers.ALLOWED["src/presentation"] | {"src/main"}}
        with mock.patch.dict(check_layers.ALLOWED, widened):
            found = problems_of({
                "src/main/a.cpp": ['"src/presentation/b.h"'],
                "src/presentation/b.cpp": ['"src/main/a.h"'],
            })
        self.assertEqual(found, [
            "modules include each other: src/main -> src/presentation -> src/main "
            '(src/main/a.cpp:2 (src/presentation/b.h); '
            'src/presentation/b.cpp:2 (src/main/a.h))'])

    def test_a_ring_of_three_is_one_circle(self):
        everything = {"src/a", "src/b", "src/c", "src/d"}
        widened = {module: everything for module in everything}
        with mock.patch.dict(check_layers.ALLOWED, widened):
            found = problems_of({
                "src/a/x.cpp": ['"src/b/x.h"'],
                "src/b/x.cpp": ['"src/c/x.h"'],
                "src/c/x.cpp": ['"src/a/x.h"'],
                "src/d/x.cpp": ['"src/a/x.h"'],  # leads into the ring, is no part of it
            })
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith(
            "modules include each other: src/a -> src/b -> src/c -> src/a ("), found)

    def test_the_start_up_part_and_the_application_library(self):
        found = problems_of({
            "src/start/main.cpp": ['"src/main/startup.h"'],
            "src/main/main.cpp": ['"src/start/ui_entry.h"'],
        })
        self.assertEqual(self.circle_lines(found), [
            "modules include each other: src/main -> src/start -> src/main "
            "(src/main/main.cpp:2 (src/start/ui_entry.h); "
            "src/start/main.cpp:2 (src/main/startup.h))"])

    def test_one_way_arrows_make_no_circle(self):
        found = problems_of({
            "src/main/a.cpp": ['"src/presentation/b.h"', '"src/installation/c.h"'],
            "src/presentation/b.cpp": ['"platform/shell/app.h"'],
            "src/installation/c.cpp": ['"platform/shell/app.h"', '"src/installation/d.h"'],
            "src/installation/d.cpp": ['"src/installation/c.h"'],
        })
        self.assertEqual(found, [])


class AllowedIncludesPass(unittest.TestCase):
    def test_a_tree_that_keeps_the_layers(self):
        found = problems_of({
            "platform/base/a.cpp": ['"platform/base/result.h"', "<string>", '"generated.h"'],
            "platform/url/a.cpp": ['"platform/base/result.h"', '"platform/url/url.h"'],
            "platform/json/a.cpp": ['"platform/base/result.h"'],
            "platform/runtime/a.cpp": ['"platform/base/result.h"', "<glib.h>"],
            "platform/shell/a.cpp": ['"platform/runtime/task.h"', "<gtk/gtk.h>",
                                     "<webkit2/webkit2.h>", "<gio/gio.h>", "<libsoup/soup.h>"],
            "platform/newthing/a.cpp": ['"platform/base/result.h"', '"platform/url/url.h"'],
            "src/presentation/placement.cpp": ["<gtk/gtk.h>", '"platform/shell/app.h"'],
            "src/installation/a.cpp": ['"platform/shell/app.h"', '"src/installation/b.h"'],
            "src/main/a.cpp": ['"src/presentation/launch.h"', '"src/installation/bundle.h"',
                               '"src/ui_interface/ui_entry.h"', '"home_assets.h"'],
            "src/start/main.cpp": ['"platform/shell/single_instance.h"', '"src/start/startup.h"',
                                   '"platform/base/result.h"', '"src/ui_interface/ui_entry.h"'],
            "src/start/startup.cpp": ['"src/installation/bundle.h"', '"src/names.h"'],
            "src/ui_interface/ui_entry.h": ['"velto_version.h"', "<memory>"],
            "platform/shell/single_instance.h": ['"platform/shell/app.h"'],
            "platform/shell/app.h": ['"platform/base/result.h"', "<memory>"],
        })
        self.assertEqual(found, [])

    def test_an_include_in_a_line_comment_is_no_include(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"platform/base/a.cpp": []})
            with open(os.path.join(root, "platform/base/a.cpp"), "a", encoding="utf-8") as out:
                out.write("// #include <gtk/gtk.h>\n")
            self.assertEqual(check_layers.check(root), [])

    def test_the_script_exits_1_on_a_wrong_include_and_0_on_a_clean_tree(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"platform/base/a.cpp": ['"platform/base/b.h"']})
            self.assertEqual(check_layers.main(["check-layers.py", root]), 0)
            make_tree(root, {"platform/base/a.cpp": ['"src/main/config.h"']})
            self.assertEqual(check_layers.main(["check-layers.py", root]), 1)

if __name__ == "__main__":
    unittest.main()
