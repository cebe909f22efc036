"""halvo-config's web page in headless Chromium: every tab, a refused address
with its message and selected field, the fix stored in the registry, and
requests without the session or from another site refused. A screenshot of
every page is kept under the artefact folder."""
import os
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # the shared helper is imported from the source tree, which stays clean

from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser_support import fail, fresh_root, headless_chromium, printed_address, submit_click

CONFIG, REG, ARTEFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
PROVIDER_KEY = r"HKU\S-1-5-20\Software\Halvo Systems, Inc.\Halvo TSP"


def http(method, url, data=None, headers=None):
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def type_and_press_ok(browser, field_id, text):
    field = browser.find_element(By.ID, field_id)
    field.clear()
    field.send_keys(text)
    submit_click(browser, "ok")


def opened_tab(browser, tab_id):
    """The name of the active tab once it is tab_id, or None. The click
    draws the page again, so an element found just before may be gone: each
    look finds it afresh."""
    def look(b):
        active = b.find_element(By.CSS_SELECTOR, "nav button.active")
        return active.text if active.get_attribute("id") == tab_id else False
    try:
        return WebDriverWait(browser, 20, ignored_exceptions=[StaleElementReferenceException]).until(look)
    except TimeoutException:
        return None


def main():
    os.makedirs(ARTEFACTS, exist_ok=True)
    root = fresh_root("halvo-browser-")
    env = dict(os.environ, HALVO_ROOT=root)
    subprocess.run([REG, "add", PROVIDER_KEY, "/v", "NumTSPs", "/t", "REG_DWORD", "/d", "1"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    server = subprocess.Popen([CONFIG], env=env, stdout=subprocess.PIPE, text=True)
    try:
        url, origin = printed_address(server)
        status, _ = http("GET", origin + "/")
        if status != 403:
            fail("a request without the token was answered %d" % status)

        browser = headless_chromium(1200)
        try:
            browser.get(url)
            browser.save_screenshot(os.path.join(ARTEFACTS, "instances.png"))
            submit_click(browser, "c1009")
            if "HalvoTSP001.tsp" not in browser.find_element(By.ID, "title").text:
                fail("the sheet of instance 1 did not open")
            names = []
            for tab in range(8):
                submit_click(browser, "tab%d" % tab)
                name = opened_tab(browser, "tab%d" % tab)
                if name is None:
                    fail("tab %d did not open" % tab)
                names.append(name)
                browser.save_screenshot(os.path.join(ARTEFACTS, "page-%d-%s.png" % (tab, name)))
            if names != ["General", "User", "Parlow", "Security", "Wave", "Trace", "Advanced", "Language"]:
                fail("tabs: %s" % names)

            submit_click(browser, "tab2")
            if not browser.find_element(By.ID, "c1049").is_selected():  # primary server by IPv4 address
                submit_click(browser, "c1049")
            type_and_press_ok(browser, "c1029", "10.1.2.300")
            messages = browser.find_element(By.ID, "messages").text
            if "Invalid format for IP address." not in messages:
                fail("no address message: %r" % messages)
            if opened_tab(browser, "tab2") is None:
                fail("the Parlow page was not kept")
            focused = browser.execute_script(
                "var e=document.activeElement;return [e.id,e.selectionStart,e.selectionEnd,e.value.length];")
            if focused[0] != "c1029" or focused[1] != 0 or focused[2] != focused[3]:
                fail("the address field is not focused with its text selected: %s" % focused)
            browser.save_screenshot(os.path.join(ARTEFACTS, "parlow-refused.png"))

            type_and_press_ok(browser, "c1029", "127.0.0.1")
            report = browser.find_element(By.ID, "report").text
            if "were stored" not in report:
                fail("not stored: %r" % report)
            browser.save_screenshot(os.path.join(ARTEFACTS, "stored.png"))
            cookie = "; ".join("%s=%s" % (c["name"], c["value"]) for c in browser.get_cookies())
        finally:
            browser.quit()

        query = subprocess.run([REG, "query", PROVIDER_KEY + r"\Halvo TSP001"], env=env, capture_output=True,
                               text=True, check=True).stdout
        if "127.0.0.1" not in query or "PrimaryParlowAddressType" not in query:
            fail("the registry does not hold the address:\n" + query)

        form = urllib.parse.urlencode({"action": "click:1009"}).encode()
        status, _ = http("POST", origin + "/", form, {"Cookie": cookie, "Origin": "http://attacker.example"})
        if status != 403:
            fail("a post from another origin was answered %d" % status)
        status, _ = http("POST", origin + "/", form, {"Cookie": cookie})
        if status != 403:
            fail("a post without the form token was answered %d" % status)
        status, _ = http("GET", url)
        if status != 403:
            fail("the one-time token worked twice (%d)" % status)
        status, _ = http("GET", origin + "/", headers={"Cookie": cookie, "Host": "attacker.example:80"})
        if status != 403:
            fail("a request naming another host was answered %d" % status)
    finally:
        server.terminate()
        # Its stop waits for connections the browser left open to go idle
        # (seconds), and a loaded machine runs it late: a minute marks a hang.
        server.wait(timeout=60)
    print("browser test passed; screenshots in " + ARTEFACTS)


main()
