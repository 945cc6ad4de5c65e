"""kissmenu-view loads its archive library when it first reads an archive:
with the library there, a set kept as a ZIP opens; where the name finds a
file that is no library, that set is refused with the reason, and a set kept
in a directory opens as ever.

usage: python3 archive_loading_test.py VIEWER LIBRARY_NAME SET_DIRECTORY
"""
import os
import subprocess
import sys
import tempfile
import zipfile


def main():
    viewer, library, set_dir = sys.argv[1:4]
    cnf = next(name for name in sorted(os.listdir(set_dir)) if name.upper().endswith(".CNF"))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        archive = os.path.join(work, "SET.ZIP")
        with zipfile.ZipFile(archive, "w") as z:
            for name in sorted(os.listdir(set_dir)):
                z.write(os.path.join(set_dir, name), name)
        broken = os.path.join(work, "broken")
        os.mkdir(broken)
        open(os.path.join(broken, library), "wb").close()
        refused = archive + ": cannot be read: libarchive cannot be loaded"
        cases = [
            # (what, argument, the library path, exit status, a line of standard error)
            ("an archive", archive, None, 0, None),
            ("an archive without the library", archive, broken, 2, refused),
            ("a directory without the library", os.path.join(set_dir, cnf), broken, 0, None),
        ]
        for what, argument, library_path, status, said in cases:
            png = os.path.join(work, "out.png")
            env = dict(os.environ)
            if library_path:
                env["LD_LIBRARY_PATH"] = library_path
            run = subprocess.run([viewer, "--png", png, argument], stdin=subprocess.DEVNULL, env=env,
                                 capture_output=True, text=True, timeout=60)
            if run.returncode != status:
                failures.append("%s: exit %d, not %d (%s)" % (what, run.returncode, status, run.stderr.strip()))
            if said is not None and not any(line.endswith(said) for line in run.stderr.splitlines()):
                failures.append("%s: standard error lacks %r: %r" % (what, said, run.stderr))
            if os.path.exists(png) != (status == 0):
                failures.append("%s: the picture is %s" % (what, "there" if os.path.exists(png) else "missing"))
            if os.path.exists(png):
                os.remove(png)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("ok: archives open with the library and are refused with the reason without it")


if __name__ == "__main__":
    main()
