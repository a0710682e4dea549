#!/usr/bin/env python3
"""Checks every #include of platform/ and src/ against the layers of the program.

    scripts/check-layers.py [REPOSITORY_ROOT]

A module is a folder directly under platform/ or src/. Each module may
include only the modules its rule names (itself included), and only the
modules named below may include the window-system libraries:

- platform/ never includes src/; base, url and json include no other
  platform module but each other as listed, never runtime or shell;
- no two modules include each other, directly or around a longer circle,
  whatever the rules below allow: each circle is reported with one include
  for each of its arrows;
- src/installation and src/presentation never include each other;
- src/ui_interface, the one header where the start-up part and the
  application library meet, includes no module at all, so that both sides
  include it from below;
- GTK, GDK, WebKit, JavaScriptCore and libsoup are included only by the
  shell and by the one program file that places windows; GIO only by the
  shell;
- src/start, the program's start-up part, includes only what the
  single-instance check needs, and nothing it includes, directly or through
  the project's own headers, is a window-system header; src/main, the
  application library, never includes it.

Quoted includes without a folder ("home_assets.h") are the build's generated
headers and the file's neighbours. Exits 1 with one line per violation.
"""

import os
import re
import sys

SOURCE_ROOTS = ("platform", "src")
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

PLATFORM_ALL = {
    "platform/base", "platform/url", "platform/json", "platform/runtime", "platform/net",
    "platform/shell", "platform/glib",
}

# Which modules each module may include.
ALLOWED = {
    "platform/base": {"platform/base"},
    "platform/url": {"platform/base", "platform/url"},
    "platform/json": {"platform/base", "platform/json"},
    "platform/glib": {"platform/glib"},
    "platform/runtime": {"platform/base", "platform/glib", "platform/runtime"},
    "platform/net": {"platform/base", "platform/url", "platform/json", "platform/runtime",
                     "platform/net"},
    "platform/shell": PLATFORM_ALL,
    "src/presentation": PLATFORM_ALL | {"src/presentation"},
    "src/installation": PLATFORM_ALL | {"src/installation"},
    "src/main": PLATFORM_ALL | {"src/presentation", "src/installation", "src/main",
                                "src/ui_interface"},
    "src/start": {"platform/base", "platform/shell", "src/installation", "src/start",
                  "src/ui_interface"},
    "src/ui_interface": {"src/ui_interface"},
}

# Files of other modules that the start-up part may include besides
# platform/base and the interface: the single-instance service and the
# bundle check behind the choice of its name.
START_MAY_INCLUDE = {"platform/shell/single_instance.h", "src/installation/bundle.h"}
START_MAY_INCLUDE_MODULES = {"platform/base", "src/ui_interface"}

# A platform module without a rule of its own is a utility layer below the
# runtime: it may use base, url and json, never the shell or src/.
DEFAULT_PLATFORM = {"platform/base", "platform/url", "platform/json"}

WINDOW_SYSTEM = ("gtk/", "gdk/", "gdk-pixbuf/", "webkit2/", "webkit/", "JavaScriptCore/", "jsc/",
                 "libsoup/")
GIO = ("gio/",)

# Who may include each family of system headers: modules, and single files.
SYSTEM_RULES = (
    ("GTK/WebKit", WINDOW_SYSTEM, {"platform/shell"}, {"src/presentation/placement.cpp"}),
    ("GIO", GIO, {"platform/shell"}, set()),
)


def module_of(relative):
    """'platform/base' for 'platform/base/x.h'; None outside the source roots."""
    parts = relative.split("/")
    if len(parts) < 3 or parts[0] not in SOURCE_ROOTS:
        return None
    return parts[0] + "/" + parts[1]


def allowed_modules(module):
    if module in ALLOWED:
        return ALLOWED[module], None
    if module.startswith("platform/"):
        return DEFAULT_PLATFORM | {module}, None
    return set(), f"no layer rule for module {module} (add one to scripts/check-layers.py)"


def includes_of(path):
    """(line number, kind '<' or '"', target) of each #include of the file."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                found.append((number, match.group(1), match.group(2).strip()))
    return found


def source_files(root):
    for top in SOURCE_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/")


def system_family(target):
    for name, prefixes, modules, files in SYSTEM_RULES:
        if target.startswith(prefixes):
            return name, modules, files
    return None


def window_system_closure(root, relative, seen=None):
    """(header chain, system header) for each window-system header that
    `relative` reaches through the project's own quoted includes."""
    seen = set() if seen is None else seen
    if relative in seen:
        return []
    seen.add(relative)
    path = os.path.join(root, relative)
    if not os.path.isfile(path):
        return []
    found = []
    for _, kind, target in includes_of(path):
        if kind == "<":
            if target.startswith(WINDOW_SYSTEM):
                found.append(([relative], target))
            continue
        nested = target if "/" in target else os.path.join(os.path.dirname(relative), target)
        for chain, header in window_system_closure(root, nested.replace(os.sep, "/"), seen):
            found.append(([relative] + chain, header))
    return found


def check(root):
    """The violations in the tree at root, as text lines."""
    problems = []
    arrows = {}  # (module, included module) -> the first include that makes the arrow
    for relative in source_files(root):
        module = module_of(relative)
        if module is None:
            continue
        allowed, missing_rule = allowed_modules(module)
        if missing_rule:
            problems.append(f"{relative}: {missing_rule}")
            continue
        for number, kind, target in includes_of(os.path.join(root, relative)):
            where = f"{relative}:{number}"
            if kind == "<":
                family = system_family(target)
                if family:
                    name, modules, files = family
                    if module not in modules and relative not in files:
                        problems.append(f"{where}: {module} may not include {name} (<{target}>)")
                continue
            target_module = module_of(target)
            if target_module is None:
                if target.split("/")[0] in ("tests", "bench", "fuzz"):
                    problems.append(f"{where}: {module} may not include {target}")
                continue  # a neighbour or a generated header
            if target_module not in allowed:
                problems.append(f"{where}: {module} may not include {target_module} ({target})")
            elif (module == "src/start" and target_module != module
                  and target not in START_MAY_INCLUDE
                  and target_module not in START_MAY_INCLUDE_MODULES):
                problems.append(f"{where}: the start-up part may not include {target}")
            if target_module != module:
                arrows.setdefault((module, target_module), f"{where} ({target})")
        if module == "src/start":
            for chain, header in window_system_closure(root, relative):
                if len(chain) > 1:
                    problems.append(f"{relative}: reaches <{header}> through "
                                    + " -> ".join(chain[1:]))
    problems.extend(circle_problems(arrows))
    return problems


def reachable(graph, start):
    """Every module that `start` reaches through one or more arrows."""
    seen, todo = set(), [start]
    while todo:
        for target in graph.get(todo.pop(), ()):
            if target not in seen:
                seen.add(target)
                todo.append(target)
    return seen


def circles(arrows):
    """The groups of modules that reach each other through includes, each as
    a closed path through all of its modules, in a stable order."""
    graph = {}
    for source, target in sorted(arrows):
        graph.setdefault(source, []).append(target)
    reach = {module: reachable(graph, module) for module in graph}
    groups = []
    for module in sorted(graph):
        if module in reach[module]:
            group = sorted(other for other in reach[module] if module in reach.get(other, ()))
            if group not in groups:
                groups.append(group)
    return [closed_path(group, graph) for group in groups]


def closed_path(group, graph):
    """A shortest circle from the group's first module back to it, through
    modules of the group; it shows at least the two-way pair, or the ring."""
    members = set(group)
    first = group[0]
    came_from = {first: None}
    queue = [first]
    for node in queue:
        for target in graph.get(node, ()):
            if target == first:
                path = []
                while node is not None:
                    path.append(node)
                    node = came_from[node]
                return path[::-1] + [first]
            if target in members and target not in came_from:
                came_from[target] = node
                queue.append(target)
    return group + [first]


def circle_problems(arrows):
    lines = []
    for path in circles(arrows):
        steps = [arrows[(source, target)] for source, target in zip(path, path[1:])]
        lines.append("modules include each other: " + " -> ".join(path) + " ("
                     + "; ".join(steps) + ")")
    return lines


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    if not all(os.path.isdir(os.path.join(root, top)) for top in SOURCE_ROOTS):
        print(f"check-layers: {root} holds no platform/ and src/", file=sys.stderr)
        return 2
    problems = check(root)
    for line in problems:
        print(line)
    if problems:
        print(f"check-layers: {len(problems)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
