"""The update program's dialogs on halvo-config's web page, in headless
Chromium: the real Provsetup, told by its update policy to ask first, puts
its question there in the texts of the strings file; the page's Yes runs the
update (whose location is no allowed host, so it ends with the invalid-URL
result), its No cancels the next one; each result dialog's OK closes it. A
screenshot of every dialog is kept under the artefact folder."""
import os
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # the shared helper is imported from the source tree, which stays clean

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser_support import fail, fresh_root, headless_chromium, printed_address, submit_click

CONFIG, REG, PROVSETUP, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
PROVIDER_KEY = r"HKU\S-1-5-20\Software\Halvo Systems, Inc.\Halvo TSP"
APP_PATHS_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\HalvoTSP.TSP"
LOCATION = "https://127.0.0.1:9/halvotsp_2.0.0_amd64.deb"


def main():
    os.makedirs(ARTEFACTS, exist_ok=True)
    root = fresh_root("halvo-update-browser-")
    env = dict(os.environ, HALVO_ROOT=root, HALVO_OS_VERSION="6.1")

    def reg(*args):
        subprocess.run([REG] + list(args), env=env, check=True, stdout=subprocess.DEVNULL)

    def query(key):
        return subprocess.run([REG, "query", key], env=env, capture_output=True, text=True).stdout

    install = os.path.join(root, "opt", "halvo")
    strings = os.path.join(install, "Resources", "0409ResourceDir")
    os.makedirs(strings)
    with open(os.path.join(strings, "strings.txt"), "wb") as f:
        f.write(b"KEY_QRY_WANT_UPDATE=Install the newer provider?\nKEY_LABEL_YES=Install now\n"
                b"KEY_LABEL_NO=Not now\n")
    reg("add", APP_PATHS_KEY, "/v", "Path", "/t", "REG_SZ", "/d", install)
    reg("add", PROVIDER_KEY, "/v", "NumTSPs", "/t", "REG_DWORD", "/d", "1")
    reg("add", PROVIDER_KEY, "/v", "AutoUpdateSettings", "/t", "REG_DWORD", "/d", "0x80000001")
    reg("add", PROVIDER_KEY, "/v", "TSPVersion", "/t", "REG_SZ", "/d", "1.0.0")
    reg("add", PROVIDER_KEY, "/v", "PluginVersion", "/t", "REG_SZ", "/d", "2.0.0")
    reg("add", PROVIDER_KEY, "/v", "PluginURL", "/t", "REG_SZ", "/d", LOCATION)

    provsetup = subprocess.Popen([PROVSETUP, "001"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True)
    # Provsetup's lines as they come, so that a failure can tell what it had said by then.
    said = []
    reader = threading.Thread(target=lambda: said.extend(iter(provsetup.stdout.readline, "")), daemon=True)
    reader.start()

    def fail_showing_state(what):
        # A failure explains itself: the dialog's values in the registry and Provsetup's account so far.
        fail("%s\nthe registry's %s\\UpdateDialog:\n%s\nProvsetup's output so far:\n%s" %
             (what, PROVIDER_KEY, query(PROVIDER_KEY + r"\UpdateDialog").strip(), "".join(said)))

    config = subprocess.Popen([CONFIG], env=env, stdout=subprocess.PIPE, text=True)
    browser = None
    try:
        def offer_until_asked(run):
            # The provider flags an update; until the watcher listens a flag
            # may pass unseen, so it is flagged again until the question is up.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                reg("add", PROVIDER_KEY, "/v", "UpdateAvailable", "/t", "REG_DWORD", "/d", "1")
                for _ in range(20):
                    shown = query(PROVIDER_KEY + r"\UpdateDialog")
                    if "Run    REG_DWORD    %s" % hex(run) in shown and "Phase    REG_DWORD    0x1" in shown:
                        return
                    time.sleep(0.05)
            fail_showing_state("Provsetup never asked its question %d" % run)

        url, origin = printed_address(config)
        browser = headless_chromium(900)
        browser.get(url)
        if browser.find_elements(By.ID, "update"):
            fail("an update is shown before any was offered")

        def text(element_id):
            return browser.find_element(By.ID, element_id).text

        def shown_at(page, element_id):
            browser.get(page)
            return bool(browser.find_elements(By.ID, element_id))

        def settles(condition):
            # What another process does in answer to a click: a loaded machine can take seconds.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if condition():
                    return True
                time.sleep(0.2)
            return False

        def answer(element_id):
            # Each button posts the dialog's form; the next look or visit waits
            # for the answer to replace the page. A visit made while the post is
            # still pending can cancel it (seen on a loaded machine: the closed
            # result stayed in the registry), and the answer is then never stored.
            submit_click(browser, element_id, 60)

        def result_text():
            try:
                WebDriverWait(browser, 60, poll_frequency=0.5).until(lambda b: b.find_elements(By.ID, "c1004"))
            except TimeoutException:
                fail_showing_state("no result dialog came; the page shows %s" % browser.current_url)
            return text("c1004")

        # The first offer: the question comes first, in the strings file's texts; Yes runs the update.
        offer_until_asked(1)
        browser.get(origin + "/")
        if not browser.current_url.endswith("/update"):
            fail("the question did not come first: " + browser.current_url)
        shown = {i: text(i) for i in ("caption", "c1000", "c1005", "c1006", "c1007", "c1008", "c1003", "c1002",
                                      "c1", "c2")}
        expected = {"caption": "HalvoTSP Auto Update", "c1000": "Install the newer provider?",
                    "c1005": "Previous Version", "c1006": "1.0.0", "c1007": "New Version", "c1008": "2.0.0",
                    "c1003": "Update Location", "c1002": LOCATION, "c1": "Install now", "c2": "Not now"}
        if shown != expected:
            fail("the question shows %s" % shown)
        browser.save_screenshot(os.path.join(ARTEFACTS, "update-question.png"))
        answer("c1")
        if result_text() != "Auto Update Operation Aborted, Due to invalid URL for Plugin HalvoTSP.exe":
            fail("result after Yes: %r" % text("c1004"))
        if text("caption") != "HalvoTSP Auto Update : 2.0.0":
            fail("result caption: %r" % text("caption"))
        browser.save_screenshot(os.path.join(ARTEFACTS, "update-result-invalid-url.png"))
        answer("c1")
        # Closing the result takes the run off the page: the instance list
        # stops offering it.
        if not settles(lambda: not shown_at(origin + "/", "update")):
            fail_showing_state("the closed result is still offered on the instance list")

        # The second offer: No cancels it, without any download.
        offer_until_asked(2)
        browser.get(origin + "/update")
        answer("c2")
        if result_text() != "Auto Update Operation Cancelled":
            fail("result after No: %r" % text("c1004"))
        browser.save_screenshot(os.path.join(ARTEFACTS, "update-result-cancelled.png"))
        answer("c1")
        if not settles(lambda: shown_at(origin + "/update", "no-update")):
            fail_showing_state("the update page still shows a dialog after both were closed")
    finally:
        if browser is not None:
            browser.quit()
        # The provider ends the update program.
        reg("add", PROVIDER_KEY, "/v", "TerminateAutoInstall", "/t", "REG_DWORD", "/d", "1")
        try:
            provsetup.wait(timeout=30)
        except subprocess.TimeoutExpired:
            provsetup.kill()
            fail("Provsetup did not end when the provider asked it to")
        config.terminate()
        # Its stop waits for the answers being written; a loaded machine
        # runs it late: a minute marks a hang.
        config.wait(timeout=60)
    reader.join(timeout=30)
    output = "".join(said)
    # One download tried (after Yes), none after No; both results shown.
    if output.count("Downloading HalvoTSP plugin from Server") != 1 or \
            output.count("HalvoTSP Auto Update : 2.0.0") != 2:
        fail("Provsetup's own account of the two runs:\n" + output)
    print("update browser test passed; screenshots in " + ARTEFACTS)


main()
