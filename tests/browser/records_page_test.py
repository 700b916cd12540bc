#!/usr/bin/python3
"""The records page in a real browser, against the real service and client.

Starts gatepass-service on 127.0.0.1 with a throwaway PKI (scripts/lib/dev-pki.sh)
and two accounts, runs the test build of gatepass for a hello and a login as
each employee (E1001's last, so that the address's admission is E1001's, and
one wrong password as E1001), then drives headless Chromium through Selenium:
  - the guest view shows the client's record, masked;
  - a wrong password on the page is refused with a message;
  - signing in as E1001 shows E1001's full records (its failed login included)
    and none of E1002's, and E1001's live admission; ending it ("结束准入")
    takes it off the list, and the gateway check (GET /admission) refuses the
    address within a second;
  - signing out ends the session: the old cookie no longer opens the records.

Chromium trusts the test server's key alone, by the SHA-256 of its public key
(--ignore-certificate-errors-spki-list); every other certificate error still
fails. Screenshots of each view go to $GATEPASS_SCREENSHOTS when it names a
directory.

Usage: tests/browser/records_page_test.py BUILD_DIR
"""

import base64
import hashlib
import http.client
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import getpass

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PASSWORDS = {"E1001": "first-secret", "E1002": "second-secret"}
WAIT = 15  # seconds, for anything the browser or the service does


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run(args, stdin=b"", env=None, timeout=60):
    return subprocess.run(args, input=stdin, capture_output=True, env=env, timeout=timeout,
                          check=False)


def make_pki(work):
    done = run(["bash", "-c", '. "$1/scripts/lib/dev-pki.sh" && dev_pki "$2"', "-", ROOT, work])
    check(done.returncode == 0, "dev_pki failed: " + done.stderr.decode())


def spki_hash(key_file):
    der = run(["openssl", "pkey", "-in", key_file, "-pubout", "-outform", "DER"]).stdout
    check(der, "cannot read the server's public key")
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


class Service_:
    """gatepass-service serve on free ports of 127.0.0.1, its log in a file."""

    def __init__(self, build, work):
        self.work = work
        self.log_path = os.path.join(work, "service.log")
        self.database = os.path.join(work, "gatepass.db")
        service = os.path.join(build, "gatepass-service")
        for emp_no, name in (("E1001", "张三"), ("E1002", "李四")):
            done = run([service, "add-account", "--database", self.database, "--emp-no", emp_no,
                        "--name", name, "--department", "研发部"],
                       stdin=(PASSWORDS[emp_no] + "\n").encode())
            check(done.returncode == 0, "add-account failed: " + done.stderr.decode())
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [service, "serve", "--database", self.database,
             "--listen", "127.0.0.1:0", "--records-listen", "127.0.0.1:0",
             "--health-listen", "127.0.0.1:0",
             "--cert", os.path.join(work, "server.pem"), "--key", os.path.join(work, "server.key"),
             "--client-ca", os.path.join(work, "ca.pem")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        self.endpoint = self.page = self.health = None
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and not (self.endpoint and self.page and self.health):
            check(self.process.poll() is None, "the service ended: " + self.log_text())
            for line in self.log_text().splitlines():
                if line.startswith("gatepass-service: listening on https://"):
                    self.endpoint = line.split()[3]
                if line.startswith("gatepass-service: records page on https://"):
                    self.page = line.split()[4]
                if line.startswith("gatepass-service: health check on http://"):
                    self.health = line.split()[4].split("/")[2]
            time.sleep(0.1)
        check(self.endpoint and self.page and self.health,
              "the service did not say where it listens: " + self.log_text())

    def gateway_check(self, address):
        """The status of the gateways' check of the address."""
        connection = http.client.HTTPConnection(self.health, timeout=WAIT)
        try:
            connection.request("GET", "/admission?address=" + address)
            return connection.getresponse().status
        finally:
            connection.close()

    def log_text(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def run_client(build, work, endpoint, emp_no, password):
    """One run of the test build of gatepass: a hello and a login."""
    bundle = os.path.join(work, "bundle.txt")
    if not os.path.exists(bundle):
        done = run([os.path.join(build, "gatepass-bundle"), "--endpoint", endpoint,
                    "--cert", os.path.join(work, "client.pem"),
                    "--key", os.path.join(work, "client.key"), "--version", "v-test",
                    "--server-ca", os.path.join(work, "ca.pem")])
        check(done.returncode == 0, "gatepass-bundle failed: " + done.stderr.decode())
        with open(bundle, "wb") as out:
            out.write(done.stdout)
    env = dict(os.environ, GATEPASS_TEST_BUNDLE=bundle)
    return run([os.path.join(build, "gatepass-test-driver")],
               stdin=("%s\n%s\n" % (emp_no, password)).encode(), env=env)


def own_records_status(page_url, ca_file, cookie):
    """The status of GET /api/vpn/records/mine with the given session cookie."""
    host = page_url.split("/")[2]
    context = ssl.create_default_context(cafile=ca_file)
    connection = http.client.HTTPSConnection(host, context=context, timeout=WAIT)
    try:
        connection.request("GET", "/api/vpn/records/mine",
                           headers={"Cookie": "%s=%s" % (cookie["name"], cookie["value"])})
        return connection.getresponse().status
    finally:
        connection.close()


def browser(work, spki, width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + tempfile.mkdtemp(dir=work),
                 "--ignore-certificate-errors-spki-list=" + spki,
                 "--window-size=%d,%d" % (width, height), "--lang=zh-CN"]:
        options.add_argument(flag)
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
    driver.set_page_load_timeout(WAIT)
    return driver


def texts(driver, selector):
    return [element.text for element in driver.find_elements(By.CSS_SELECTOR, selector)]


def screenshot(driver, name):
    directory = os.environ.get("GATEPASS_SCREENSHOTS")
    if directory:
        driver.save_screenshot(os.path.join(directory, name + ".png"))


def visible(driver, element_id):
    return driver.find_element(By.ID, element_id).is_displayed()


def sign_in(driver, emp_no, password):
    field = driver.find_element(By.ID, "emp-no")
    field.clear()
    field.send_keys(emp_no)
    driver.find_element(By.ID, "password").send_keys(password)
    driver.find_element(By.ID, "signin").click()


def browse(service, work, spki, width, height, suffix):
    hostname = socket.gethostname()
    driver = browser(work, spki, width, height)
    try:
        # Guest: the client's records, masked.
        driver.get(service.page)
        wait = WebDriverWait(driver, WAIT)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#guest-records li")) >= 3)
        guest = driver.find_element(By.ID, "guest-records").text
        check("127.0.0.0/24" in guest, "the guest view lacks the masked network:\n" + guest)
        check("127.0.0.1" not in guest, "the guest view shows the address:\n" + guest)
        check(hostname[:1] + "…" in guest, "the guest view lacks the host's first character")
        if len(hostname) > 1:
            check(hostname not in guest, "the guest view shows the host name:\n" + guest)
        check("E1001" not in driver.page_source and "E1002" not in driver.page_source,
              "the guest view names an employee")
        counts = driver.find_element(By.ID, "counts").text
        check(counts.split()[0] == "3", "the guest counts are not 3 records:\n" + counts)
        screenshot(driver, "guest" + suffix)

        # A wrong password is refused with a message, and no session comes of it.
        sign_in(driver, "E1001", "not-the-password")
        wait.until(lambda d: visible(d, "signin-message"))
        message = driver.find_element(By.ID, "signin-message").text
        check(message == "员工工号或密码错误", "the refusal reads: " + message)
        check(not visible(driver, "own"), "a wrong password opened the records")
        check(not driver.get_cookies(), "a wrong password set a cookie")
        screenshot(driver, "refused" + suffix)

        # The right one shows E1001's own records, every field, and no one else's.
        sign_in(driver, "E1001", PASSWORDS["E1001"])
        wait.until(lambda d: visible(d, "own") and
                   d.find_elements(By.CSS_SELECTOR, "#own-records li"))
        own = texts(driver, "#own-records li")
        check(len(own) == 2, "E1001 should see 2 records, sees %d:\n%s" % (len(own), own))
        joined = "\n".join(own)
        check("准入成功" in joined and "被拒绝" in joined,
              "E1001's records lack the admission or the refusal:\n" + joined)
        check("127.0.0.1" in joined and hostname in joined and getpass.getuser() in joined,
              "E1001's records lack the full address, host or user:\n" + joined)
        check("E1002" not in driver.page_source, "E1001 sees E1002's record")
        check(all("E1001" in record for record in own), "a record without E1001")
        who = driver.find_element(By.ID, "own-who").text
        check("张三" in who and "E1001" in who, "the signed-in line reads: " + who)
        cookies = driver.get_cookies()
        check(len(cookies) == 1 and cookies[0]["name"] == "__Host-gatepass-records" and
              cookies[0]["httpOnly"] and cookies[0]["secure"] and
              cookies[0].get("sameSite") == "Strict",
              "the session cookie is not as it should be: %s" % cookies)
        session = cookies[0]
        check(own_records_status(service.page, os.path.join(work, "ca.pem"), session) == 200,
              "the session cookie does not open the records outside the browser")
        screenshot(driver, "own" + suffix)
        own_admissions(driver, service, suffix)

        # Signing out ends the session in the service, not just in the browser.
        driver.find_element(By.ID, "signout").click()
        wait.until(lambda d: visible(d, "signin-form") and not visible(d, "own"))
        check(not driver.get_cookies(), "signing out left the cookie")
        check(own_records_status(service.page, os.path.join(work, "ca.pem"), session) == 401,
              "the old session cookie still opens the records")
        driver.add_cookie({k: session[k] for k in ("name", "value", "path", "secure",
                                                   "httpOnly", "sameSite")})
        driver.refresh()
        wait.until(lambda d: visible(d, "signin-form"))
        time.sleep(0.5)
        check(not visible(driver, "own"), "the old cookie opens the page's records")
    finally:
        driver.quit()


def own_admissions(driver, service, suffix):
    """E1001's live admission, ended on the first view; the second sees none."""
    wait = WebDriverWait(driver, WAIT)
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#own-admissions li") or
               visible(d, "admissions-empty"))
    admissions = texts(driver, "#own-admissions li")
    if suffix:
        check(not admissions and visible(driver, "admissions-empty"),
              "the ended admission is still listed: %s" % admissions)
        return
    check(len(admissions) == 1 and admissions[0].startswith("127.0.0.1") and
          "结束准入" in admissions[0] and "有效期至" in admissions[0],
          "E1001's admissions read: %s" % admissions)
    check(service.gateway_check("127.0.0.1") == 204, "the gateway check does not admit 127.0.0.1")
    driver.find_element(By.CSS_SELECTOR, "#own-admissions li button").click()
    wait.until(lambda d: visible(d, "admissions-message") and visible(d, "admissions-empty"))
    ended_at = time.monotonic()
    message = driver.find_element(By.ID, "admissions-message").text
    check(message == "已结束准入，该地址不再获准访问", "ending the admission reads: " + message)
    check(not driver.find_elements(By.CSS_SELECTOR, "#own-admissions li"),
          "the ended admission is still listed")
    while service.gateway_check("127.0.0.1") != 403:
        check(time.monotonic() - ended_at < 1, "the gateway check still admits 127.0.0.1 "
              "a second after the admission was ended")
        time.sleep(0.02)
    screenshot(driver, "admission-ended")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="gatepass-browser-")
    service = None
    try:
        make_pki(work)
        service = Service_(build, work)
        runs = [("E1002", PASSWORDS["E1002"], 0), ("E1001", PASSWORDS["E1001"], 0),
                ("E1001", "wrong-password", 1)]
        for emp_no, password, status in runs:
            done = run_client(build, work, service.endpoint, emp_no, password)
            check(done.returncode == status, "gatepass as %s ended with %d: %s" %
                  (emp_no, done.returncode, done.stderr.decode()))
        spki = spki_hash(os.path.join(work, "server.key"))
        browse(service, work, spki, 1200, 1000, "")
        browse(service, work, spki, 390, 844, "-phone")
        print("records page browser test: passed")
        return 0
    except Failure as failure:
        print("records page browser test: FAILED: %s" % failure, file=sys.stderr)
        if service:
            print("the service's log:\n" + service.log_text(), file=sys.stderr)
        return 1
    finally:
        if service:
            service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
