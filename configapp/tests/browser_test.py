"""halvo-config's web page in headless Chromium: every tab, a refused address
with its message and selected field, the fix stored in the registry, and
requests without the session or from another site refused. The sheet acts as
the dialog: the verify field opens as the password is typed, Apply stores
without closing, a value the store refuses or one longer than its field keeps
the sheet open with every edit, and two pages (or a page and the command
line) storing at once lose no change without saying so. A form older than
the sheet (another tab, the back button) never says stored without its
values, and passwords typed into the fields as they arrive are stored as
typed or refused with their limit. A screenshot of every page is kept under
the artefact folder."""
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

CONFIG, REG, ARTEFACTS, TAPI, TSP = sys.argv[1:6]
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


def start_page(env):
    server = subprocess.Popen([CONFIG], env=env, stdout=subprocess.PIPE, text=True)
    url, _ = printed_address(server)
    return server, url


def stop_page(server):
    server.terminate()
    # Its stop waits for the answers being written; a loaded machine
    # runs it late: a minute marks a hang.
    server.wait(timeout=60)


def stored(env, name):
    """A setting as halvo-config reads it from the registry."""
    out = subprocess.run([CONFIG, "--instance", "1", "get", name], env=env, capture_output=True, text=True,
                         check=True).stdout
    return out.strip().split("=", 1)[1]


def stored_password(env):
    out = subprocess.run([REG, "query", PROVIDER_KEY + r"\Halvo TSP001", "/v", "Password"], env=env,
                         capture_output=True, text=True).stdout
    return out.split("REG_BINARY")[-1].strip() if "REG_BINARY" in out else None


def messages_text(browser):
    found = browser.find_elements(By.ID, "messages")
    return found[0].text if found else ""


def sheet_open(browser):
    return bool(browser.find_elements(By.CSS_SELECTOR, "nav button"))


def open_sheet(browser):
    submit_click(browser, "c1009")
    if not sheet_open(browser):
        fail("the sheet of instance 1 did not open")


def type_into(browser, field_id, text):
    field = browser.find_element(By.ID, field_id)
    field.clear()
    field.send_keys(text)


def set_on_page(browser, tab, field_id, text):
    submit_click(browser, tab)
    type_into(browser, field_id, text)


def sheet_acts_as_the_dialog(env):
    server_a, url_a = start_page(env)
    server_b, url_b = start_page(env)
    a = headless_chromium(1200)
    b = headless_chromium(1200)
    try:
        a.get(url_a)
        open_sheet(a)
        # The verify field opens as soon as a new password is typed, and
        # Apply stores it and says so with the sheet still open.
        submit_click(a, "tab1")
        if a.find_element(By.ID, "c1020").is_enabled():
            fail("the verify field is open before a password is typed")
        before = stored_password(env)
        type_into(a, "c1019", "new-secret-1")
        if not a.find_element(By.ID, "c1020").is_enabled():
            fail("the verify field stayed closed after a password was typed")
        type_into(a, "c1020", "new-secret-1")
        submit_click(a, "apply")
        report = a.find_elements(By.ID, "report")
        if not report or "were stored" not in report[0].text or not sheet_open(a):
            fail("Apply did not store and report with the sheet open: %r" % messages_text(a))
        applied = stored_password(env)
        if applied is None or applied == before:
            fail("Apply did not store the new password")
        a.save_screenshot(os.path.join(ARTEFACTS, "applied.png"))

        # A password longer than its field is refused with the limit, never cut.
        a.execute_script("var p=document.getElementById('c1019'),v=document.getElementById('c1020');"
                         "p.value='x'.repeat(96);v.disabled=false;v.value='x'.repeat(96);")
        submit_click(a, "ok")
        if "at most 95 characters" not in messages_text(a) or not sheet_open(a):
            fail("a 96-character password was not refused with its limit: %r" % messages_text(a))
        if stored_password(env) != applied:
            fail("the refused password changed what was stored")

        # A value the store refuses keeps the sheet open, naming the field
        # and showing it selected on its page, with every edit of every page kept.
        set_on_page(a, "tab5", "c1037", "relative/dir")
        set_on_page(a, "tab1", "c1018", "edited-user")
        submit_click(a, "ok")
        if "TraceFilePath" not in messages_text(a) or not sheet_open(a):
            fail("a relative trace folder was not refused on the sheet: %r" % messages_text(a))
        if opened_tab(a, "tab5") is None:
            fail("the refusal did not show the Trace page")
        focused = a.execute_script("var e=document.activeElement;return [e.id,e.selectionStart,e.selectionEnd,e.value.length];")
        if focused[0] != "c1037" or focused[1] != 0 or focused[2] != focused[3]:
            fail("the refused trace folder is not focused with its text selected: %s" % focused)
        if a.find_element(By.ID, "c1037").get_attribute("value") != "relative/dir":
            fail("the refused trace folder was not kept for mending")
        submit_click(a, "tab1")
        if a.find_element(By.ID, "c1018").get_attribute("value") != "edited-user":
            fail("the user name typed before the refusal was lost")
        if stored(env, "UserName") == "edited-user":
            fail("a refused store stored the user name")
        a.save_screenshot(os.path.join(ARTEFACTS, "store-refused.png"))
        set_on_page(a, "tab5", "c1037", "/var/tmp/halvo-trace")
        submit_click(a, "ok")
        if stored(env, "UserName") != "edited-user" or stored(env, "TraceFilePath") != "/var/tmp/halvo-trace":
            fail("the mended settings were not stored")

        # Two pages: each stores only what its person changed.
        open_sheet(a)
        b.get(url_b)
        open_sheet(b)
        set_on_page(a, "tab1", "c1018", "alice")
        submit_click(a, "ok")
        set_on_page(b, "tab6", "c1023", "90")
        submit_click(b, "ok")
        if stored(env, "UserName") != "alice" or stored(env, "HeartBeatIntervalSeconds") != "90":
            fail("a store of one page undid the other's: %s, %s" % (stored(env, "UserName"),
                                                                   stored(env, "HeartBeatIntervalSeconds")))
        # Both change the user name: the later one is refused, naming it.
        open_sheet(a)
        open_sheet(b)
        set_on_page(a, "tab1", "c1018", "bob")
        submit_click(a, "ok")
        set_on_page(b, "tab1", "c1018", "carol")
        submit_click(b, "ok")
        text = messages_text(b)
        if "UserName" not in text or "someone else" not in text or not sheet_open(b):
            fail("the second page's change of the same setting was not refused on its sheet: %r" % text)
        if stored(env, "UserName") != "bob":
            fail("the refused page changed the user name")
        b.save_screenshot(os.path.join(ARTEFACTS, "conflict.png"))
        # The command line changes it while the page is open.
        submit_click(b, "cancel")
        open_sheet(b)
        subprocess.run([CONFIG, "--instance", "1", "set", "UserName=dave"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        set_on_page(b, "tab1", "c1018", "erin")
        submit_click(b, "ok")
        if "UserName" not in messages_text(b) or stored(env, "UserName") != "dave":
            fail("the page stored over the command line's change without a word: %r" % messages_text(b))
        # halvo-tapi's config-set, through the provider, changes it while the page is open.
        submit_click(b, "cancel")
        open_sheet(b)
        script = os.path.join(env["HALVO_ROOT"], "config-set.tapi")
        with open(script, "w") as f:
            f.write("config-set UserName=frank\nquit\n")
        tapi = subprocess.run([TAPI, "--provider", TSP, "--script", script], env=env, capture_output=True, text=True)
        if '"command":"config-set","result":0' not in tapi.stdout:
            fail("config-set did not store: %s" % tapi.stdout)
        set_on_page(b, "tab1", "c1018", "gina")
        submit_click(b, "ok")
        if "UserName" not in messages_text(b) or stored(env, "UserName") != "frank":
            fail("the page stored over config-set's change without a word: %r" % messages_text(b))
    finally:
        a.quit()
        b.quit()
        stop_page(server_a)
        stop_page(server_b)


def plain_password(env, key):
    """The stored password decrypted with openssl: AES-128-CBC under the key
    file's letters and a zero byte, the first 16 bytes being the IV."""
    blob = stored_password(env)
    if not blob:
        return None
    blob = blob.replace(" ", "")
    out = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", (key.encode() + b"\0").hex(), "-iv",
                          blob[:32]], input=bytes.fromhex(blob[32:]), capture_output=True)
    return out.stdout.rstrip(b"\0").decode(errors="replace") if out.returncode == 0 else None


def old_forms_and_typed_passwords(env):
    """Two tabs of one session, the back button after OK, and passwords typed
    into the fields as they arrive: each stored as sent, or refused saying so."""
    key = "qwertyuiopasdfg"
    key_file = os.path.join(env["HALVO_ROOT"], "etc", "halvo", "password-key")
    os.makedirs(os.path.dirname(key_file), exist_ok=True)
    with open(key_file, "w") as f:
        f.write(key + "\n")
    os.chmod(key_file, 0o600)
    server, url = start_page(env)
    a = headless_chromium(1200)
    try:
        a.get(url)
        open_sheet(a)
        submit_click(a, "tab1")
        one = a.current_window_handle
        a.switch_to.new_window("tab")
        a.get(url.split("/?token=")[0] + "/sheet")
        two = a.current_window_handle
        submit_click(a, "tab6")
        a.switch_to.window(one)
        user = stored(env, "UserName")
        type_into(a, "c1018", "tab-one-user")
        submit_click(a, "ok")
        if "nothing was stored" not in messages_text(a) or a.find_elements(By.ID, "report"):
            fail("an OK from a tab older than the sheet was not refused: %r" % messages_text(a))
        if stored(env, "UserName") != user:
            fail("the refused tab stored its user name")
        a.switch_to.window(two)
        type_into(a, "c1023", "99")
        submit_click(a, "ok")
        if stored(env, "HeartBeatIntervalSeconds") != "99":
            fail("the current tab's OK did not store 99: %r" % messages_text(a))
        # The back button after OK: whatever it shows, "stored" only with the value.
        a.back()
        if a.find_elements(By.ID, "c1023"):
            type_into(a, "c1023", "88")
            submit_click(a, "ok")
        said = any("were stored" in r.text for r in a.find_elements(By.ID, "report"))
        if said != (stored(env, "HeartBeatIntervalSeconds") == "88"):
            fail("after the back button the page said stored=%s with %s stored" %
                 (said, stored(env, "HeartBeatIntervalSeconds")))

        # A password typed into the fields as they arrive is stored as typed.
        a.get(url.split("/?token=")[0] + "/")
        open_sheet(a)
        submit_click(a, "tab1")
        for field in ("c1019", "c1020"):
            if a.find_element(By.ID, field).get_attribute("value") != "":
                fail("the password field %s arrives holding text" % field)
            a.find_element(By.ID, field).click()
            a.find_element(By.ID, field).send_keys("demo-pass")
        submit_click(a, "ok")
        if plain_password(env, key) != "demo-pass":
            fail("the typed password was stored as %r" % plain_password(env, key))
        # A typed 100-character password is refused with its limit, never cut.
        open_sheet(a)
        submit_click(a, "tab1")
        for field in ("c1019", "c1020"):
            a.find_element(By.ID, field).click()
            a.find_element(By.ID, field).send_keys("p" * 100)
        submit_click(a, "ok")
        if "at most 95 characters" not in messages_text(a) or not sheet_open(a):
            fail("a typed 100-character password was not refused with its limit: %r" % messages_text(a))
        if plain_password(env, key) != "demo-pass":
            fail("the refused password changed what was stored: %r" % plain_password(env, key))
        a.save_screenshot(os.path.join(ARTEFACTS, "password-refused.png"))
        submit_click(a, "cancel")
    finally:
        a.quit()
        stop_page(server)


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
        # Its stop waits for the answers being written; a loaded machine
        # runs it late: a minute marks a hang.
        server.wait(timeout=60)
    sheet_acts_as_the_dialog(env)
    old_forms_and_typed_passwords(env)
    print("browser test passed; screenshots in " + ARTEFACTS)


main()
