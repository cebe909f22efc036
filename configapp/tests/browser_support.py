"""What the browser tests of halvo-config's web page share: a root of the
test's own, the page's printed address, and headless Chromium."""
import os
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def fresh_root(prefix):
    """A folder of its own under $HALVO_TEST_TMP, open to the browser's user."""
    base_tmp = os.environ.get("HALVO_TEST_TMP", "/tmp")
    os.makedirs(base_tmp, exist_ok=True)
    root = tempfile.mkdtemp(prefix=prefix, dir=base_tmp)
    os.chmod(root, 0o755)
    return root


def printed_address(server):
    """The address halvo-config printed (with its one-time token), and its origin."""
    url = ""
    # A minute: a loaded machine is slow to start the program.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not url.startswith("http://"):
        url = server.stdout.readline().strip()
    if not url.startswith("http://127.0.0.1:"):
        fail("halvo-config printed no loopback address")
    return url, url.split("/?token=")[0]


def headless_chromium(height):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1000,%d" % height):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def _gone(element):
    """A wait condition: the element's document has been replaced. Chromium
    reports an element of a document it has already let go of either as stale
    or as a node that "does not belong to the document"."""
    def check(_):
        try:
            element.is_enabled()
            return False
        except StaleElementReferenceException:
            return True
        except WebDriverException as e:
            if "does not belong to the document" in str(e):
                return True
            raise
    return check


def submit_click(browser, element_id, seconds=30):
    """Clicks an element whose click posts the page's form, and returns once
    the answer has replaced the page: a look made before that could find the
    old page's element, or none while the new one loads (seen on a loaded
    two-core machine)."""
    page = browser.find_element(By.TAG_NAME, "html")
    browser.find_element(By.ID, element_id).click()
    WebDriverWait(browser, seconds).until(_gone(page))
    WebDriverWait(browser, seconds).until(lambda b: b.execute_script("return document.readyState") == "complete")
