"""The real application window under Xvfb, driven through WebKitWebDriver as a person uses it."""
import http.server
import json
import os
import pathlib
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from tcp_peers import EchoServer, RecordingPeer, TcpPeer  # noqa: F401 (EchoServer: the other window tests take it from here)
from webdriver import Driver

BINARY = os.environ["VELTARO_BIN"]
CLOSE_WINDOW = os.environ["VELTARO_CLOSE_WINDOW"]
DRAG_LINK = os.environ["VELTARO_DRAG_LINK"]
ARTIFACTS = os.environ.get("VELTARO_ARTIFACTS", os.path.join(tempfile.gettempdir(), "veltaro-ui"))

_xvfb = None
_display = None


def setUpModule():
    global _xvfb, _display
    for number in range(140, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            _display = f":{number}"
            break
    _xvfb = subprocess.Popen(["Xvfb", _display, "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while not os.path.exists(f"/tmp/.X11-unix/X{_display[1:]}"):
        if time.monotonic() > deadline or _xvfb.poll() is not None:
            raise RuntimeError("Xvfb did not start")
        time.sleep(0.1)


def tearDownModule():
    if _xvfb:
        _xvfb.terminate()
        _xvfb.wait(timeout=10)


def app_processes(data_home, program=None):
    """Ids of running processes of `program` (by default the application; else a file name such as
    WebKitWebProcess) that use this data directory."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode(errors="replace")
            ours = argv0 == BINARY if program is None else os.path.basename(argv0) == program
            if not ours:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"XDG_DATA_HOME={data_home}".encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


def maps_of(pid):
    """The memory map of a process: one line per mapping, with the file mapped."""
    with open(f"/proc/{pid}/maps", encoding="utf-8") as f:
        return f.read()


def parent_of(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        # "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
        return int(f.read().rsplit(")", 1)[1].split()[1])


def closed_port():
    """A port on 127.0.0.1 that was free a moment ago and has no listener."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ForeignSite:
    """A web site on 127.0.0.1 that the view must never show; it notes every path asked of it."""

    def __init__(self):
        requested = self.requested = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requested.append(self.path)
                body = b"<!doctype html><title>foreign</title><h1>foreign page</h1>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class BurstServer(TcpPeer):
    """Numbered lines of a fixed width, sent as fast as the tab takes them, in two halves, each
    once the test says so. The connection ends after the last line."""

    LINE = 100  # bytes, CR LF included

    def __init__(self, lines):
        self.lines = lines
        self.first_half = threading.Event()
        self.second_half = threading.Event()
        super().__init__()

    def _block(self, first, last):
        filler = ("0123456789abcdefghijklmnopqrstuvwxyz" * 3)[:self.LINE - 12]
        return "".join(f"{i:09d} {filler}\r\n" for i in range(first, last)).encode()

    @staticmethod
    def _hung_up(conn):
        readable, _, _ = select.select([conn], [], [], 0.5)
        try:
            return bool(readable) and conn.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def _serve(self, conn):
        # The host pinger's probes hang up at once; the tab's connection is the one still open
        # once the test starts the burst.
        half = self.lines // 2
        self.first_half.wait(120)
        if self._hung_up(conn):
            conn.close()
            return
        try:
            self.first_half.wait(120)
            for start in range(0, self.lines, 10_000):
                if start >= half:
                    self.second_half.wait(120)
                conn.sendall(self._block(start, min(start + 10_000, self.lines)))
        except OSError:
            pass
        conn.close()


class AppTestBase(unittest.TestCase):
    """A private data directory per test and the application started through WebKitWebDriver."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="veltaro-ui-")
        self.env = dict(os.environ, DISPLAY=_display, HOME=self.home, XDG_DATA_HOME=self.home,
                        DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.drivers = []

    def tearDown(self):
        for d in self.drivers:
            d.quit()
        deadline = time.monotonic() + 10
        while app_processes(self.home) and time.monotonic() < deadline:
            time.sleep(0.1)
        for pid in app_processes(self.home):
            os.kill(pid, 9)
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self):
        d = Driver(BINARY, self.env)
        self.drivers.append(d)
        d.wait_until("return document.readyState === 'complete' && !!window.veltaro")
        return d

    def shot(self, d, name):
        """The whole screen as a person sees it (the window with its page), kept for review."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-display", _display, "-window", "root",
                        os.path.join(ARTIFACTS, f"{name}.png")], check=True, timeout=30)

    def data_dir(self):
        """The application's data directory, created."""
        directory = os.path.join(self.home, "quillmoor", "Veltaro")
        os.makedirs(directory, exist_ok=True)
        return directory

    def seed(self, sessions):
        """Sessions already in the store when the application starts, as a returning user has."""
        with open(os.path.join(self.data_dir(), "sessions.json"), "w", encoding="utf-8") as f:
            json.dump({"sessions": sessions}, f, ensure_ascii=False, indent=2)

    def store(self):
        with open(os.path.join(self.data_dir(), "sessions.json"), encoding="utf-8") as f:
            return json.load(f)

    def connect_only_session(self, d, greeting):
        """Connects the one session of the list from its row and waits for the peer's greeting in
        the new tab's terminal; returns the tab."""
        d.wait_until("return document.querySelectorAll('[data-testid=session-row]').length === 1",
                     timeout=20)
        d.pointer_click("[data-testid=session-connect]", hover="[data-testid=session-row]")
        tab = d.wait_until("return window.veltaroTest.activeTab();")
        d.wait_until("return (window.veltaroTest.terminalText(arguments[0]) || '').includes(arguments[1]);",
                     tab, greeting, timeout=20)
        return tab



class WindowTest(AppTestBase):
    def test_page_calls_reach_the_store(self):
        d = self.start()
        saved = d.call("save_session", {"name": "辦公室路由器", "host": "10.0.0.1", "port": 22})
        self.assertEqual(len(saved["id"]), 32)
        self.assertEqual(self.store()["sessions"][0]["name"], "辦公室路由器")
        self.assertEqual(d.call("get_initial_state")["sessions"][0]["id"], saved["id"])
        with self.assertRaisesRegex(Exception, "unknown method"):
            d.call("no_such_operation")
        self.shot(d, "after-save")

    def test_raw_tab_echoes_through_the_window(self):
        server = EchoServer()
        d = self.start()
        sid = d.call("save_session", {"name": "echo", "protocol": "raw", "host": "127.0.0.1",
                                      "port": server.port})["id"]
        tab = d.call("connect_session", sid)["tab_id"]
        text = ""
        deadline = time.monotonic() + 15
        while "歡迎" not in text and time.monotonic() < deadline:
            text += d.call("drain_terminal", tab)
        self.assertIn("歡迎 echo", text)
        self.assertTrue(d.call("send_input", tab, "ping 中文\r"))
        while "ping 中文" not in text and time.monotonic() < deadline:
            text += d.call("drain_terminal", tab)
        self.assertIn("ping 中文", text)
        # Output holding a NUL crosses the bridge whole, not cut at the NUL.
        self.assertTrue(d.call("send_input", tab, "nul\u0000end\r"))
        while "end\r" not in text and time.monotonic() < deadline:
            text += d.call("drain_terminal", tab)
        self.assertIn("nul\x00end", text)
        self.shot(d, "raw-tab")

    def test_the_desktop_settings_reach_the_page_without_a_gl_driver_in_the_application(self):
        # The engine forwards GTK's settings (fonts, hinting, theme, caret blink, animations) from
        # the application to the web process; keeping the GL driver out of the application must
        # not cost that. Animations turned off on the desktop reach the page as reduced motion.
        config = os.path.join(self.home, "config")
        os.makedirs(os.path.join(config, "gtk-3.0"))
        with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w", encoding="utf-8") as f:
            f.write("[Settings]\ngtk-enable-animations=0\n")
        self.env["XDG_CONFIG_HOME"] = config
        d = self.start()
        self.assertTrue(d.execute("return matchMedia('(prefers-reduced-motion: reduce)').matches;"))

        ours = app_processes(self.home)
        app = next(pid for pid in ours if parent_of(pid) not in ours)
        # EGL's vendor libraries are named libEGL_<vendor>; Mesa's loads its driver and LLVM.
        for library in ("libEGL_", "_dri.so", "libLLVM"):
            self.assertNotIn(library, maps_of(app))
        # The web process, which needs its GL display, still finds its vendor.
        [web] = app_processes(self.home, "WebKitWebProcess")
        self.assertIn("libEGL_", maps_of(web))
        self.shot(d, "window-without-app-gl")

    def test_closing_without_a_tray_host_ends_the_application(self):
        d = self.start()
        self.assertTrue(app_processes(self.home))
        subprocess.run([CLOSE_WINDOW, "Veltaro"], env=self.env, check=True, timeout=10)
        deadline = time.monotonic() + 15
        while app_processes(self.home) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(app_processes(self.home), [])
        d.stop_driver()
        self.drivers.remove(d)

    def test_closing_with_a_tray_host_only_hides_the_window(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        host = None
        try:
            address = bus.stdout.readline().strip()
            self.assertTrue(address, "dbus-daemon did not start")
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address
            host = subprocess.Popen([os.environ["VELTARO_FAKE_TRAY_HOST"]], env=self.env,
                                    stdout=subprocess.PIPE, text=True)
            self.assertEqual(host.stdout.readline().strip(), "ready")
            d = self.start()
            subprocess.run([CLOSE_WINDOW, "Veltaro"], env=self.env, check=True, timeout=10)
            d.wait_until("return document.visibilityState === 'hidden'")
            time.sleep(1)
            self.assertTrue(app_processes(self.home), "the application must keep running")
            self.assertEqual(d.call("get_runtime_state")["tabs"], [])
            # Hidden, so a second close request finds no visible window.
            self.assertNotEqual(subprocess.run([CLOSE_WINDOW, "Veltaro"], env=self.env,
                                               timeout=10).returncode, 0)
        finally:
            for proc in (host, bus):
                if proc:
                    proc.terminate()
                    proc.wait(timeout=10)

    def test_clipboard_text_reaches_the_page(self):
        d = self.start()
        # Copied the way a person does: text selected in a field, then Ctrl+C.
        d.execute("""
            const area = document.createElement('textarea');
            area.id = 'clip-source';
            area.value = '剪貼簿 clip 123';
            document.body.appendChild(area);
            area.focus();
            area.select();""")
        d.key_chord("\ue009", "c")
        deadline = time.monotonic() + 15
        text = ""
        while text != "剪貼簿 clip 123" and time.monotonic() < deadline:
            text = d.call("read_clipboard")
        self.assertEqual(text, "剪貼簿 clip 123")

    def test_local_storage_survives_a_restart(self):
        d = self.start()
        d.execute("localStorage.setItem('veltaro-ui-test', 'kept 中文');")
        d.quit()
        self.drivers.remove(d)
        deadline = time.monotonic() + 15
        while app_processes(self.home) and time.monotonic() < deadline:
            time.sleep(0.1)
        again = self.start()
        self.assertEqual(again.execute("return localStorage.getItem('veltaro-ui-test');"), "kept 中文")


class ConfinementTest(AppTestBase):
    """The view shows our page and nothing else, and only our page reaches the back end."""

    POST_FROM = """
        const [where, record, done] = arguments;
        const target = where === 'frame' ? document.getElementById('t-frame').contentWindow : window;
        setTimeout(() => done({silent: true}), 3000);
        try {
          target.webkit.messageHandlers.veltaro.postMessage({method: 'save_session', params: [record]})
            .then(r => done({answered: r}), e => done({refused: String(e)}));
        } catch (e) {
          done({refused: String(e)});
        }"""

    def setUp(self):
        super().setUp()
        self.site = ForeignSite()
        self.addCleanup(self.site.close)

    def mark(self, d):
        """A value only this very document holds: gone after any reload or navigation."""
        d.execute("window.__kept = 'still here';")

    def assert_our_page_in_place(self, d, home):
        self.assertEqual(d.execute("return location.href;"), home)
        self.assertEqual(d.execute("return window.__kept || null;"), "still here")
        self.assertEqual(d.call("get_runtime_state")["tabs"], [])

    def test_navigation_and_new_windows_never_leave_our_page(self):
        d = self.start()
        home = d.execute("return location.href;")
        self.assertTrue(home.startswith("file:///") and home.endswith("/"), home)
        self.mark(d)
        d.navigate(self.site.url)
        time.sleep(1)
        self.shot(d, "confinement-after-navigate")
        self.assert_our_page_in_place(d, home)

        # A script's own window.open is stopped by the engine's pop-up blocker anyway; a real click
        # is what lets a link with a target, or a handler calling window.open, ask for a new view.
        d.execute("""
            const [url] = arguments;
            const style = 'position:fixed;left:300px;width:200px;height:40px;z-index:99999;';
            const link = document.createElement('a');
            link.id = 't-blank';
            link.href = url + 'blank';
            link.target = '_blank';
            link.textContent = 'blank';
            link.style.cssText = style + 'top:200px;background:#fff';
            link.onclick = () => { window.__followed = true; };
            const button = document.createElement('button');
            button.id = 't-popup';
            button.textContent = 'popup';
            button.style.cssText = style + 'top:300px';
            button.onclick = () => { window.__opened = window.open(url + 'popup') === null; };
            document.body.append(link, button);""", self.site.url)
        d.pointer_click("#t-blank")
        d.pointer_click("#t-popup")
        self.assertEqual(d.execute("return [window.__followed, window.__opened];"), [True, True])
        self.assertEqual(len(d.window_handles()), 1)
        d.execute("location.href = arguments[0] + 'assigned';", self.site.url)
        d.execute("const f = document.createElement('iframe'); f.src = arguments[0] + 'framed';"
                  "document.body.appendChild(f);", self.site.url)
        time.sleep(2)
        self.assert_our_page_in_place(d, home)
        # The base address names the program's folder: loading it would show a listing of files.
        d.execute("location.reload();")
        time.sleep(1)
        d.execute("location.href = arguments[0];", home)
        time.sleep(2)
        self.assert_our_page_in_place(d, home)
        self.assertEqual(self.site.requested, [])
        self.shot(d, "confinement-after-attempts")

    def test_only_our_main_frame_is_answered(self):
        d = self.start()
        d.execute("const f = document.createElement('iframe'); f.id = 't-frame';"
                  "document.body.appendChild(f);")
        for where in ("frame", "main"):
            reply = d.execute_async(self.POST_FROM, where, {"name": f"from-{where}", "host": "h"})
            self.assertNotIn("answered", reply, where)
        self.assertEqual(d.call("get_initial_state")["sessions"], [])
        # The page's own calls still work.
        self.assertEqual(len(d.call("save_session", {"name": "ours", "host": "h"})["id"]), 32)

    def test_the_page_gets_no_gl_context(self):
        # A GL context would load the GL driver into the web process, for a page that draws with
        # the DOM alone, and would hand whatever runs in the page a driver to attack.
        d = self.start()
        kinds = d.execute("return ['webgl', 'webgl2', 'experimental-webgl'].filter("
                          "k => document.createElement('canvas').getContext(k) !== null);")
        self.assertEqual(kinds, [])

    def test_links_and_files_dragged_onto_the_window_are_not_loaded(self):
        d = self.start()
        home = d.execute("return location.href;")
        self.mark(d)
        key = os.path.join(self.home, "id_ed25519")
        with open(key, "w") as f:
            f.write("-----BEGIN OPENSSH PRIVATE KEY-----\n")
        x, y = d.execute("return [window.screenX + innerWidth / 2, window.screenY + innerHeight / 2]"
                         ".map(Math.round);")
        # fontconfig never frees its caches; the leak checker of a sanitised build would fail the
        # helper at exit over them.
        env = dict(self.env, ASAN_OPTIONS="detect_leaks=0")
        for uri in (self.site.url, "file://" + key):
            subprocess.run([DRAG_LINK, uri, str(x), str(y)], env=env, check=True, timeout=30)
            time.sleep(1.5)
            self.shot(d, "confinement-after-drop")
            self.assert_our_page_in_place(d, home)
        self.assertEqual(self.site.requested, [])

    def test_page_and_bridge_work_from_a_folder_that_needs_escaping(self):
        # The page's address is the program's folder; every byte of the name must survive the
        # round trip through WebKit for the bridge to recognise its own page.
        module = os.path.join(self.home, "程式 #1 100%", "model")
        lib = os.environ["VELTARO_GUI_LIB"]
        shutil.copytree(os.path.join(os.path.dirname(lib), "html"), os.path.join(module, "html"))
        shutil.copy2(lib, module)
        self.env["LD_LIBRARY_PATH"] = module
        d = self.start()
        self.assertEqual(d.execute("return location.href;"), pathlib.Path(module).as_uri() + "/")
        self.assertEqual(d.call("get_initial_state")["sessions"], [])

    def test_dropped_links_and_files_are_refused(self):
        d = self.start()
        home = d.execute("return location.href;")
        self.mark(d)
        outcome = d.execute("""
            const [url] = arguments;
            const results = {};
            for (const kind of ['link', 'file']) {
              const data = new DataTransfer();
              if (kind === 'link') data.setData('text/uri-list', url);
              else data.items.add(new File(['-----BEGIN OPENSSH PRIVATE KEY-----'], 'id_ed25519'));
              for (const type of ['dragenter', 'dragover', 'drop']) {
                const event = new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true});
                document.body.dispatchEvent(event);
                results[kind + ' ' + type] = event.defaultPrevented;
              }
            }
            return results;""", self.site.url)
        self.assertEqual(outcome, {f"{k} {t}": True for k in ("link", "file")
                                   for t in ("dragenter", "dragover", "drop")})
        time.sleep(1)
        self.assert_our_page_in_place(d, home)
        self.assertEqual(self.site.requested, [])


class PageTest(AppTestBase):
    """The page as a person uses it: the editor, the session list, tabs and terminals."""

    def start(self):
        d = super().start()
        d.wait_until("return !!window.veltaroTest && !!document.getElementById('btn-new-session')")
        return d

    def set_field(self, d, field, value):
        d.execute("""
            const el = document.getElementById(arguments[0]);
            if (el.type === 'checkbox') el.checked = arguments[1]; else el.value = arguments[1];
            el.dispatchEvent(new Event('input', {bubbles: true}));
            el.dispatchEvent(new Event('change', {bubbles: true}));
            el.dispatchEvent(new Event('blur'));""", field, value)

    def rows(self, d):
        return d.execute("return [...document.querySelectorAll('[data-testid=session-row]')]"
                         ".map(r => r.querySelector('.session-name').textContent);")

    def terminal(self, d, tab):
        return d.execute("return window.veltaroTest.terminalText(arguments[0]);", tab)

    def wait_terminal(self, d, tab, needle):
        d.wait_until("return (window.veltaroTest.terminalText(arguments[0]) || '').includes(arguments[1]);",
                     tab, needle, timeout=20)

    def test_sessions_are_created_edited_and_deleted_in_the_editor(self):
        d = self.start()
        self.shot(d, "page-empty-store")
        d.click("#btn-new-session")
        d.wait_until("return !document.getElementById('editor').hidden")
        self.set_field(d, "field-name", "測試路由器")
        self.set_field(d, "field-host", "192.0.2.7")
        self.set_field(d, "field-port", "70000")
        d.wait_until("return (document.getElementById('error-port').textContent || '').length > 0")
        self.shot(d, "page-editor-invalid-port")
        self.set_field(d, "field-port", "2222")
        d.click("#editor-save")
        d.wait_until("return document.querySelectorAll('[data-testid=session-row]').length === 1")
        stored = self.store()["sessions"]
        self.assertEqual(len(stored), 1)
        self.assertEqual(stored[0]["name"], "測試路由器")
        self.assertEqual(stored[0]["host"], "192.0.2.7")
        self.assertIn(stored[0]["port"], (2222, "2222"))
        self.assertEqual(self.rows(d), ["測試路由器"])
        self.shot(d, "page-session-list")

        d.pointer_click("[data-testid=session-edit]", hover="[data-testid=session-row]")
        d.wait_until("return !document.getElementById('editor').hidden")
        self.set_field(d, "field-name", "改名後")
        d.click("#editor-save")
        d.wait_until("return document.querySelector('.session-name').textContent === '改名後'")
        self.assertEqual(self.store()["sessions"][0]["name"], "改名後")

        d.pointer_click("[data-testid=session-delete]", hover="[data-testid=session-row]")
        d.wait_until("return !document.getElementById('confirm').hidden")
        d.click("#confirm-ok")
        d.wait_until("return document.querySelectorAll('[data-testid=session-row]').length === 0")
        self.assertEqual(self.store()["sessions"], [])

    def test_raw_tab_typing_echoes_in_the_terminal(self):
        server = EchoServer()
        other = EchoServer()
        first, second = "a" * 32, "b" * 32
        self.seed([{"id": first, "name": "echo-a", "protocol": "raw", "host": "127.0.0.1",
                    "port": server.port},
                   {"id": second, "name": "echo-b", "protocol": "raw", "host": "127.0.0.1",
                    "port": other.port}])
        d = self.start()
        d.wait_until("return document.querySelectorAll('[data-testid=session-row]').length === 2",
                     timeout=20)
        d.pointer_click(f"[data-session-id='{first}'] [data-testid=session-connect]",
                        hover=f"[data-session-id='{first}']")
        tab = d.wait_until("return window.veltaroTest.activeTab();")
        self.wait_terminal(d, tab, "正在連線到 127.0.0.1")
        self.wait_terminal(d, tab, "歡迎 echo")
        d.pointer_click(f".terminal-view[data-tab-id='{tab}'] .xterm-screen")
        d.type_keys("hello 中文")
        self.wait_terminal(d, tab, "hello 中文")
        self.shot(d, "page-raw-tab-echo")

        d.pointer_click(f"[data-session-id='{second}'] [data-testid=session-connect]",
                        hover=f"[data-session-id='{second}']")
        tab2 = d.wait_until("return window.veltaroTest.activeTab() !== arguments[0] && "
                            "window.veltaroTest.activeTab();", tab)
        self.wait_terminal(d, tab2, "歡迎 echo")
        self.assertEqual(d.execute("return window.veltaroTest.tabIds().length;"), 2)
        d.click(f".tab[data-tab-id='{tab}']")
        d.wait_until("return window.veltaroTest.activeTab() === arguments[0];", tab)
        self.shot(d, "page-two-tabs")
        d.pointer_click(f".tab[data-tab-id='{tab}'] [data-testid=tab-close]",
                        hover=f".tab[data-tab-id='{tab}']")
        d.wait_until("return !document.getElementById('confirm').hidden")  # the tab is live
        d.click("#confirm-ok")
        d.wait_until("return window.veltaroTest.tabIds().length === 1")
        self.assertEqual(len(d.call("get_runtime_state")["tabs"]), 1)
        d.pointer_click(f"[data-session-id='{first}'] [data-testid=session-connect]",
                        hover=f"[data-session-id='{first}']")
        d.wait_until("return window.veltaroTest.tabIds().length === 2")

    def test_large_burst_reaches_the_terminal_whole_while_the_page_answers(self):
        lines = 500_000  # 50 MB
        server = BurstServer(lines)
        self.addCleanup(server.close)
        self.seed([{"id": "d" * 32, "name": "burst", "protocol": "raw", "host": "127.0.0.1",
                    "port": server.port}])
        d = self.start()
        d.wait_until("return document.querySelectorAll('[data-testid=session-row]').length === 1",
                     timeout=20)
        d.pointer_click("[data-testid=session-connect]", hover="[data-testid=session-row]")
        tab = d.wait_until("return window.veltaroTest.activeTab();")
        # Every write into the terminal is checked as xterm.js takes it: numbered lines one after
        # the other with none missing, and where the end line falls among them.
        d.execute("""
            const term = window.veltaroTest.xterm(arguments[0]);
            const rec = window.__burst = { next: 0, carry: '', bad: null, endAt: null };
            const write = term.write.bind(term);
            term.write = (data, callback) => {
              const parts = (rec.carry + data).split('\\r\\n');
              rec.carry = parts.pop();
              for (const line of parts) {
                if (/^\\d{9} /.test(line)) {
                  if (Number(line.slice(0, 9)) !== rec.next && rec.bad === null) rec.bad = line;
                  rec.next += 1;
                } else if (line.includes('連線已結束')) rec.endAt = rec.next;
              }
              if (rec.carry.includes('連線已結束')) rec.endAt = rec.next;
              write(data, callback);
            };""", tab)
        server.first_half.set()
        # The first half is on its way (the peer holds the second back): a click must be answered
        # while the page works through it.
        d.wait_until("return window.__burst.next > 10000;", timeout=60)
        d.pointer_click("#btn-new-session")
        d.wait_until("return !document.getElementById('editor').hidden", timeout=20)
        d.click("#editor-cancel")
        server.second_half.set()
        d.wait_until("return window.__burst.endAt !== null;", timeout=300, interval=0.5)
        rec = d.execute("const r = window.__burst; return [r.bad, r.next, r.endAt];")
        self.assertEqual(rec, [None, lines, lines], "every line in order, the end line after them")
        tail = d.execute("""
            const b = window.veltaroTest.xterm(arguments[0]).buffer.active;
            const out = [];
            for (let i = b.length - 1; i >= 0 && out.length < 40; i -= 1) {
              const row = b.getLine(i);
              const t = row.translateToString(true);
              if (t && !row.isWrapped) out.unshift(t);
            }
            return out;""", tab)
        self.assertIn("連線已結束", tail[-1])
        self.assertEqual([t[:9] for t in tail[:-1]],
                         [f"{i:09d}" for i in range(lines - len(tail) + 1, lines)])
        self.shot(d, "page-burst-end")

    def test_text_is_drawn_from_the_page_faces_alone(self):
        # The system's CJK collections would map megabytes into the web process for a few glyphs;
        # the page draws its interface, and the terminals their status lines and ASCII, from the
        # subsets the application serves. (Ideographs a peer sends come from the system's faces.)
        peer = RecordingPeer(greeting=b"ascii only\r\n")
        self.seed([{"id": "c" * 32, "name": "faces", "protocol": "raw", "host": "127.0.0.1",
                    "port": peer.port}])
        d = self.start()
        self.connect_only_session(d, "ascii only")
        self.assertEqual(d.execute(
            "return [...document.fonts].filter(f => f.family.includes('Veltaro'))"
            ".map(f => `${f.family} ${f.weight} ${f.status}`).sort();"),
            ["Veltaro Mono 400 loaded", "Veltaro Mono 700 loaded",
             "Veltaro UI 400 loaded", "Veltaro UI 700 loaded"])
        [web] = app_processes(self.home, "WebKitWebProcess")
        self.assertEqual([line for line in maps_of(web).splitlines() if "NotoSansCJK" in line], [])
        self.shot(d, "page-faces")
        # The scheme serves those four files by their exact names and nothing else.
        for source in ("veltaro-font:../index.html", "veltaro-font:ui-regular.otf/../../index.html",
                       "veltaro-font:ui-regular.otf?", "veltaro-font://ui-regular.otf"):
            outcome = d.execute_async("""
                const [source, done] = arguments;
                new FontFace('probe', `url("${source}")`).load().then(() => done('loaded'), () => done('refused'));""",
                source)
            self.assertEqual(outcome, "refused", source)

    def test_session_names_are_shown_as_text(self):
        name = "<img src=x onerror=window.__pwned=1>"
        self.seed([{"id": "c" * 32, "name": name, "host": "h"}])
        d = self.start()
        d.wait_until("return document.querySelectorAll('[data-testid=session-row]').length === 1",
                     timeout=20)
        self.assertEqual(self.rows(d), [name])
        self.assertEqual(d.execute("return document.querySelectorAll('#session-list img').length;"), 0)
        self.assertIsNone(d.execute("return window.__pwned === undefined ? null : window.__pwned;"))
        self.shot(d, "page-html-name")

    def test_dots_show_what_the_pinger_process_found(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        up, down, board = "d" * 32, "e" * 32, "f" * 32
        self.seed([{"id": up, "name": "up", "protocol": "raw", "host": "127.0.0.1",
                    "port": listener.getsockname()[1]},
                   {"id": down, "name": "down", "protocol": "telnet", "host": "127.0.0.1",
                    "port": closed_port()},
                   {"id": board, "name": "board", "protocol": "serial", "host": "/dev/null"}])
        try:
            d = self.start()
            dot = ("document.querySelector(`[data-session-id='${arguments[0]}'] "
                   "[data-testid=session-dot]`)?.dataset.status")
            d.wait_until("return " + dot + " === arguments[1];", up, "online", timeout=30)
            d.wait_until("return " + dot + " === arguments[1];", down, "offline", timeout=30)
            self.assertEqual(d.execute("return " + dot + ";", board), "unknown")
            self.shot(d, "page-reachability-dots")

            # The launcher's pinger process holds its standard streams and nothing of the window.
            processes = app_processes(self.home)
            pingers = [p for p in processes if parent_of(p) in processes]
            self.assertEqual(len(processes), 2, processes)
            self.assertEqual(len(pingers), 1, processes)
            self.assertEqual(sorted(map(int, os.listdir(f"/proc/{pingers[0]}/fd"))), [0, 1, 2])
            self.assertEqual(os.readlink(f"/proc/{pingers[0]}/fd/0"), "/dev/null")
        finally:
            listener.close()


if __name__ == "__main__":
    unittest.main()
