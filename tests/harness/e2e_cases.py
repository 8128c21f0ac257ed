"""Lists the test classes of the end-to-end modules, one "module.Class" a line, for
ctest to run each class as a test of its own (so that a module's classes run side by
side). A class counts when it, or a class it derives from (by name, from any of the
modules given or the harness), has test methods. Read from the source, not imported.

    python3 e2e_cases.py tests/e2e/test_window.py [more modules...]
"""
import ast
import os
import sys


def classes(path):
    """{name: (base names, has its own test methods)} of a module's top-level classes."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    found = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            bases = [b.id if isinstance(b, ast.Name) else b.attr for b in node.bases
                     if isinstance(b, (ast.Name, ast.Attribute))]
            own = any(isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)) and item.name.startswith("test")
                      for item in node.body)
            found[node.name] = (bases, own)
    return found


def main(paths):
    by_module = {os.path.splitext(os.path.basename(p))[0]: classes(p) for p in paths}
    every = {name: info for found in by_module.values() for name, info in found.items()}

    def has_tests(name, seen=()):
        if name not in every or name in seen:
            return False
        bases, own = every[name]
        return own or any(has_tests(base, seen + (name,)) for base in bases)

    for module in sorted(by_module):
        for name in by_module[module]:
            if has_tests(name):
                print("%s.%s" % (module, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
