"""Reads RXUpdater's window as a screen reader does, over the AT-SPI bus.

Starts the program (argument 1) from a temporary folder with a settings file of one user folder
and one copy entry, checks the roles and names of the window and of the controls that carry no
caption of their own, then presses "Dateien kopieren" through the bus and checks that the status
bar's name follows its text.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

TIMEOUT = 30.0


def windows_path(host_path):
    """The program sees the whole host file system as drive Z:."""
    return "Z:" + host_path.replace("/", "\\")


def wait_for(what, probe):
    deadline = time.monotonic() + TIMEOUT
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def find_application(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def only(nodes, what):
    nodes = list(nodes)
    if len(nodes) != 1:
        raise AssertionError("expected one %s, found %d" % (what, len(nodes)))
    return nodes[0]


def check(actual, expected, what):
    if actual != expected:
        raise AssertionError("%s: %r, expected %r" % (what, actual, expected))
    print("ok   %s: %r" % (what, actual))


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        # The settings file lies beside the program file.
        installed = os.path.join(folder, "RXUpdater")
        shutil.copy2(program, installed)
        entry = os.path.join(folder, "a.txt")
        with open(entry, "w") as f:
            f.write("a\n")
        user_folder = os.path.join(folder, "anna")
        os.mkdir(user_folder)
        with open(os.path.join(folder, "TKBackupqrn.ini"), "w", encoding="utf-8") as f:
            f.write("[UPath]\r\npath=%s\\||\r\n[Copy]\r\nfile=%s||\r\n"
                    % (windows_path(user_folder), windows_path(entry)))

        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        process = subprocess.Popen([installed], env=env)
        try:
            app = wait_for("the program on the accessibility bus",
                           lambda: find_application("RXUpdater"))
            window = wait_for("the main window", lambda: app.childCount > 0 and app[0])
            check(window.getRoleName(), "frame", "main window role")
            check(window.name, "TALVEK RX Update", "main window name")

            nodes = wait_for("the controls", lambda: list(descendants(window)))
            for role, name in [("list", "User TALVEK 7 Verzeichnisse"),
                               ("list", "zu kopierende Dateien"),
                               ("progress bar", "Fortschritt")]:
                found = [n for n in nodes if n.getRoleName() == role and n.name == name]
                check(len(found), 1, "number of %ss named %r" % (role, name))

            status = only((n for n in nodes if n.getRoleName() == "status bar"), "status bar")
            check(status.name, "", "status bar name at start")

            copy = only((n for n in nodes if n.getRoleName() == "push button"
                         and n.name == "Dateien kopieren"), "button \"Dateien kopieren\"")
            action = copy.queryAction()
            press = [i for i in range(action.nActions) if action.getName(i) == "Press"]
            check(len(press), 1, "press action of \"Dateien kopieren\"")
            action.doAction(press[0])

            expected = "%s -> %s\\a.txt" % (windows_path(entry), windows_path(user_folder))
            wait_for("the status bar name %r" % expected, lambda: status.name == expected)
            check(status.name, expected, "status bar name after the copy run")
        finally:
            process.terminate()
            process.wait()
    print("accessibility tree as expected")


if __name__ == "__main__":
    main()
