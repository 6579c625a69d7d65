#!/usr/bin/python3
"""The filter in the real OBS Studio app, driven over its websocket.

OBS Studio (Debian's obs-studio) runs on the X display it is given (run this
with tests/obs/with-xvfb.sh), with a scratch home: a profile whose canvas is
the test picture's size and which records to a file, and a scene collection
holding an image source of the picture with the filter at non-default
settings. The module under test is this build's, installed in the scratch
home where OBS finds a user's plugin. Over obs-websocket (Debian's
python3-websocket as the client):

  - the filtered source's picture (GetSourceScreenshot) is morvanta-render's
    on the same picture and settings, within 2/255;
  - settings sent as a script sends them ({"showFrame": 0}) turn the frame
    off, and the filter's settings then say so;
  - a recording decodes (ffprobe, ffmpeg);
  - OBS's log shows the module loaded with its load line, and no error or
    warning line of the filter's;
  - OBS, stopped with SIGINT, exits 0.

Every wait keys on what OBS shows (a line it logs, a websocket answer, its
exit) and is bounded; a failure says what it waited for.

obs-websocket 5.1 listens on every interface and cannot be held to
127.0.0.1, so the server asks for a password made for this run (in the
scratch home, readable by its owner only) and the client connects to
127.0.0.1. OBS's own network requests (its services list) go to a proxy on
127.0.0.1 that is not there, so they fail at once and stay on this machine.

Usage: obs_studio_app.py --obs OBS --module MODULE.so --data DATA_DIR
         --render MORVANTA_RENDER --picture PICTURE --version VERSION --work DIR
"""

import argparse
import base64
import hashlib
import json
import os
import queue
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import uuid

import websocket

WIDTH, HEIGHT = 320, 180
NEAR = 2  # the largest difference, out of 255, between OBS's picture and the tool's

# Non-default settings, each as the filter's JSON holds it and as
# morvanta-render's --set takes it: the face and the window off the middle,
# a colour of the user's own, the outline on an opaque black background.
FRAME_COLOR = 0xC020D0FF  # 0xAABBGGRR, OBS's colour integer
LOOK = [
    ("blackBackground", True),
    ("flipFace", True),
    ("faceX", 0.52),
    ("faceY", 0.62),
    ("faceSize", 0.4),
    ("windowWidth", 0.55),
    ("windowHeight", 0.75),
    ("windowY", 0.56),
    ("echoX", -0.5),
    ("frameThickness", 0.02),
    ("frameColor", FRAME_COLOR),
]


class Failure(Exception):
    pass


def set_argument(key, value):
    if isinstance(value, bool):
        return f"{key}={'on' if value else 'off'}"
    if key.endswith("Color"):
        parts = [((value >> (8 * c)) & 0xFF) / 255.0 for c in range(4)]
        return f"{key}=" + ",".join(f"{p:.9g}" for p in parts)
    return f"{key}={value:.9g}"


def run(command, what):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise Failure(f"{what} failed ({result.returncode}): {' '.join(command)}\n"
                      f"{result.stdout}{result.stderr}")
    return result.stdout


def rgba(path):
    """A picture's samples, as ffmpeg decodes it to 8-bit RGBA."""
    command = ["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"]
    result = subprocess.run(command, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise Failure(f"ffmpeg could not read {path}: {result.stderr.decode(errors='replace')}")
    if len(result.stdout) != WIDTH * HEIGHT * 4:
        raise Failure(f"{path} is not {WIDTH}x{HEIGHT}: {len(result.stdout)} bytes of RGBA")
    return result.stdout


def compare(actual, expected):
    """The largest difference and how many samples differ by more than NEAR."""
    largest = 0
    beyond = 0
    for a, b in zip(actual, expected):
        d = abs(a - b)
        largest = max(largest, d)
        beyond += d > NEAR
    return largest, beyond


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def scratch_home(work, args, port, password, picture):
    """OBS's configuration as a user who has set it up has it."""
    home = os.path.join(work, "home")
    os.makedirs(home, mode=0o700)
    config = os.path.join(home, ".config", "obs-studio")
    # FirstRun and LastVersion: no first-run wizard; the websocket server on
    # a port of this run's, with this run's password.
    write(os.path.join(config, "global.ini"), f"""[General]
FirstRun=true
LastVersion={(29 << 24) | 2}
EnableAutoUpdates=false

[Basic]
Profile=Morvanta
ProfileDir=Morvanta
SceneCollection=Morvanta
SceneCollectionFile=Morvanta

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort={port}
AlertsEnabled=false
AuthRequired=true
ServerPassword={password}
""")
    recordings = os.path.join(work, "recordings")
    os.makedirs(recordings)
    write(os.path.join(config, "basic", "profiles", "Morvanta", "basic.ini"), f"""[General]
Name=Morvanta

[Video]
BaseCX={WIDTH}
BaseCY={HEIGHT}
OutputCX={WIDTH}
OutputCY={HEIGHT}
FPSType=0
FPSCommon=30

[Output]
Mode=Simple

[SimpleOutput]
FilePath={recordings}
RecFormat=mkv
RecQuality=Stream
RecEncoder=x264
VBitrate=1000
FileNameWithoutSpace=true
""")
    collection = {
        "name": "Morvanta",
        "current_scene": "Scene",
        "current_program_scene": "Scene",
        "scene_order": [{"name": "Scene"}],
        "sources": [
            {
                "id": "scene", "versioned_id": "scene", "name": "Scene",
                "settings": {"id_counter": 1, "items": [{
                    "name": "Picture", "id": 1, "visible": True, "locked": False,
                    "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0,
                    "align": 5, "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0},
                    "bounds_align": 0}]},
            },
            {
                "id": "image_source", "versioned_id": "image_source", "name": "Picture",
                "settings": {"file": picture},
                "filters": [{
                    "id": "morvanta_filter", "versioned_id": "morvanta_filter",
                    "name": "Morvanta", "enabled": True,
                    "settings": {key: value for key, value in LOOK}}],
            },
        ],
        "groups": [], "quick_transitions": [], "transitions": [], "saved_projectors": [],
        "current_transition": "Fade", "transition_duration": 300, "modules": {},
    }
    write(os.path.join(config, "basic", "scenes", "Morvanta.json"), json.dumps(collection))
    # Where OBS Studio on Linux finds a user's plugin: plugins/<name>/bin/64bit
    # and plugins/<name>/data.
    plugin = os.path.join(config, "plugins", "morvanta-obs")
    os.makedirs(os.path.join(plugin, "bin", "64bit"))
    shutil.copy(args.module, os.path.join(plugin, "bin", "64bit", "morvanta-obs.so"))
    shutil.copytree(args.data, os.path.join(plugin, "data"))
    return home


class Obs:
    """The OBS process, its output read line by line as it comes."""

    def __init__(self, command, env, log_path):
        self.lines = queue.Queue()
        self.log = open(log_path, "w", encoding="utf-8")
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.log.write(line)
            self.log.flush()
            self.lines.put(line)
        self.lines.put(None)

    def wait_for_line(self, text, seconds, what):
        deadline = time.monotonic() + seconds
        while True:
            remaining = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(remaining, 0.001))
            except queue.Empty:
                raise Failure(f"waited {seconds} s for OBS to log {what} ({text!r}); it did not")
            if line is None:
                raise Failure(f"OBS ended (status {self.process.wait()}) before it logged "
                              f"{what} ({text!r})")
            if text in line:
                return line

    def stop(self, seconds):
        self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure(f"waited {seconds} s for OBS to exit after SIGINT; it did not (killed)")
        self.reader.join(timeout=seconds)
        self.log.close()
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Client:
    """An obs-websocket 5 session: requests answered, events kept."""

    def __init__(self, port, password, seconds):
        self.ws = websocket.create_connection(f"ws://127.0.0.1:{port}", timeout=seconds,
                                              http_no_proxy=["127.0.0.1"])
        self.events = []
        hello = self._receive(0, "the server's Hello")
        identify = {"rpcVersion": 1, "eventSubscriptions": 1 << 6}  # Outputs
        auth = hello.get("authentication")
        if auth:
            secret = base64.b64encode(
                hashlib.sha256((password + auth["salt"]).encode()).digest()).decode()
            identify["authentication"] = base64.b64encode(
                hashlib.sha256((secret + auth["challenge"]).encode()).digest()).decode()
        self.ws.send(json.dumps({"op": 1, "d": identify}))
        self._receive(2, "the server's Identified")

    def _receive(self, op, what):
        while True:
            try:
                message = json.loads(self.ws.recv())
            except websocket.WebSocketTimeoutException:
                raise Failure(f"waited for {what} over the websocket; none came")
            if message["op"] == 5:
                self.events.append(message["d"])
            if message["op"] == op:
                return message["d"]

    def request(self, kind, data=None):
        request_id = str(uuid.uuid4())
        self.ws.send(json.dumps({"op": 6, "d": {"requestType": kind, "requestId": request_id,
                                                "requestData": data or {}}}))
        while True:
            answer = self._receive(7, f"the answer to {kind}")
            if answer["requestId"] == request_id:
                break
        status = answer["requestStatus"]
        if not status["result"]:
            raise Failure(f"{kind} {json.dumps(data)} failed: {status.get('code')} "
                          f"{status.get('comment', '')}")
        return answer.get("responseData", {})

    def wait_for_event(self, kind, key, value, seconds):
        deadline = time.monotonic() + seconds
        while True:
            for event in self.events:
                if event["eventType"] == kind and event["eventData"].get(key) == value:
                    return event["eventData"]
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise Failure(f"waited {seconds} s for the event {kind} with {key} {value}; "
                              f"it did not come")
            self.ws.settimeout(remaining)
            try:
                message = json.loads(self.ws.recv())
            except websocket.WebSocketTimeoutException:
                continue
            if message["op"] == 5:
                self.events.append(message["d"])

    def wait_until(self, kind, data, holds, seconds, what):
        """Asks again until OBS's answer shows what is waited for.

        No pause between two asks: each waits for OBS's answer, which is
        what paces the loop, however fast or slow OBS is."""
        deadline = time.monotonic() + seconds
        while True:
            answer = self.request(kind, data)
            if holds(answer):
                return answer
            if time.monotonic() > deadline:
                raise Failure(f"waited {seconds} s for {what} ({kind}); last answer: "
                              f"{json.dumps(answer)[:400]}")

    def screenshot(self, path):
        answer = self.request("GetSourceScreenshot", {
            "sourceName": "Picture", "imageFormat": "png",
            "imageWidth": WIDTH, "imageHeight": HEIGHT})
        data = answer["imageData"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data[data.index(",") + 1:]))
        return rgba(path)


def check_picture(client, args, work, name, look):
    expected_path = os.path.join(work, f"{name}-render.png")
    command = [args.render, args.test_picture, "-o", expected_path, "--size", f"{WIDTH}x{HEIGHT}"]
    for key, value in look:
        command += ["--set", set_argument(key, value)]
    run(command, "morvanta-render")
    expected = rgba(expected_path)
    actual = client.screenshot(os.path.join(work, f"{name}-obs.png"))
    largest, beyond = compare(actual, expected)
    print(f"{name}: largest difference {largest}/255, {beyond} samples beyond {NEAR}/255")
    if beyond:
        raise Failure(f"{name}: OBS's picture and morvanta-render's differ by up to "
                      f"{largest}/255 ({beyond} samples beyond {NEAR}/255); see {work}")
    return actual


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("obs", "module", "data", "render", "picture", "version", "work"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The picture at the canvas's size, so that OBS shows it one to one.
    args.test_picture = os.path.join(work, "picture.png")
    run(["ffmpeg", "-v", "error", "-i", args.picture, "-vf", f"scale={WIDTH}:{HEIGHT}",
         "-pix_fmt", "rgba", "-frames:v", "1", args.test_picture], "ffmpeg (the test picture)")

    port = free_port()
    password = secrets.token_urlsafe(24)
    home = scratch_home(work, args, port, password, args.test_picture)
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("XDG_") and "proxy" not in key.lower()}
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, LC_ALL="C.UTF-8")
    for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env[key] = "http://127.0.0.1:9"

    command = [args.obs, "--multi", "--disable-updater", "--disable-missing-files-check",
               "--websocket_ipv4_only", "--profile", "Morvanta", "--collection", "Morvanta",
               "--scene", "Scene"]
    obs = Obs(command, env, os.path.join(work, "obs-output.txt"))
    status = None
    try:
        drive(obs, args, work, port, password)
        status = obs.stop(30)
    except BaseException:
        obs.kill()
        # What OBS said last, to tell a hang or a crash from a wrong picture.
        tail = open(os.path.join(work, "obs-output.txt"), encoding="utf-8").readlines()[-25:]
        print("OBS's last lines:\n" + "".join(tail), file=sys.stderr)
        raise
    check_logs(work, home, status, args.version)
    print("ok: the filter in OBS Studio draws what morvanta-render draws, records, and OBS "
          "exits cleanly")


def drive(obs, args, work, port, password):
    """Everything asked of OBS over its websocket while it runs."""
    obs.wait_for_line("Server started successfully", 60, "that its websocket server started")
    client = Client(port, password, 30)
    version = client.request("GetVersion")
    print(f"OBS {version['obsVersion']}, obs-websocket {version['obsWebSocketVersion']}")

    filters = client.request("GetSourceFilterList", {"sourceName": "Picture"})["filters"]
    kinds = [(f["filterKind"], f["filterEnabled"]) for f in filters]
    if kinds != [("morvanta_filter", True)]:
        raise Failure(f"the picture's filters are {kinds}, not the filter, enabled")
    # The image source has its size once it has read the picture.
    scene_item = client.request("GetSceneItemId", {"sceneName": "Scene",
                                                   "sourceName": "Picture"})
    client.wait_until("GetSceneItemTransform",
                      {"sceneName": "Scene", "sceneItemId": scene_item["sceneItemId"]},
                      lambda a: a["sceneItemTransform"]["sourceWidth"] == WIDTH, 30,
                      "the image source to have read the picture")

    filtered = check_picture(client, args, work, "saved-look", LOOK)
    if compare(filtered, rgba(args.test_picture))[1] < WIDTH * HEIGHT:
        raise Failure("the filtered picture is hardly the source's: is the filter drawing?")

    # Settings as a script sends them: a number for a bool.
    client.request("SetSourceFilterSettings", {
        "sourceName": "Picture", "filterName": "Morvanta",
        "filterSettings": {"showFrame": 0}, "overlay": True})
    # OBS hands a video filter its new settings on its next frame.
    client.wait_until("GetSourceFilter", {"sourceName": "Picture", "filterName": "Morvanta"},
                      lambda a: a["filterSettings"].get("showFrame") is False, 30,
                      "the filter's settings to say showFrame false")
    check_picture(client, args, work, "frame-off", LOOK + [("showFrame", False)])

    # A recording of the canvas, which decodes.
    client.request("StartRecord")
    client.wait_for_event("RecordStateChanged", "outputState", "OBS_WEBSOCKET_OUTPUT_STARTED",
                          30)
    client.wait_until("GetRecordStatus", None, lambda a: a["outputDuration"] >= 500, 30,
                      "half a second of recording")
    client.request("StopRecord")
    stopped = client.wait_for_event("RecordStateChanged", "outputState",
                                    "OBS_WEBSOCKET_OUTPUT_STOPPED", 30)
    recording = stopped.get("outputPath")
    if not recording or not os.path.isfile(recording):
        raise Failure(f"the recording {recording!r} is not a file")
    probe = json.loads(run(["ffprobe", "-v", "error", "-count_frames", "-select_streams",
                            "v:0", "-show_entries",
                            "stream=codec_name,width,height,nb_read_frames", "-of", "json",
                            recording], "ffprobe (the recording)"))
    stream = probe["streams"][0]
    print(f"recording: {stream}")
    if (stream["width"], stream["height"]) != (WIDTH, HEIGHT) or \
            int(stream["nb_read_frames"]) < 1:
        raise Failure(f"the recording is not {WIDTH}x{HEIGHT} frames: {stream}")
    decode = run(["ffmpeg", "-v", "error", "-i", recording, "-f", "null", "-"],
                 "ffmpeg (decoding the recording)")
    if decode.strip():
        raise Failure(f"ffmpeg reported errors decoding the recording: {decode}")
    client.ws.close()


def check_logs(work, home, status, version):
    """What OBS logged, once it has ended."""
    output = open(os.path.join(work, "obs-output.txt"), encoding="utf-8").read()
    logs = os.path.join(home, ".config", "obs-studio", "logs")
    log = "".join(open(os.path.join(logs, name), encoding="utf-8", errors="replace").read()
                  for name in sorted(os.listdir(logs)))
    problems = []
    if status != 0:
        problems.append(f"OBS exited with {status} after SIGINT, not 0")
    if "morvanta-obs.so" not in log.split("Loaded Modules:", 1)[-1]:
        problems.append("OBS's log does not list morvanta-obs.so among its loaded modules")
    load_line = f"[Kiv Morvanta] morvanta-obs {version} loaded; its effect compiled"
    if load_line not in log:
        problems.append(f"OBS's log has no line {load_line!r}")
    marks = ("[Kiv Morvanta]", "morvanta-obs", "morvanta_filter")
    ours = [line for line in output.splitlines()
            if line.startswith(("error:", "warning:")) and any(m in line for m in marks)]
    if ours:
        problems.append("error or warning lines of the filter's:\n" + "\n".join(ours))
    if "==== Shutting down" not in log:
        problems.append("OBS's log does not show it shutting down")
    if problems:
        raise Failure("; ".join(problems) + f" (see {work})")


if __name__ == "__main__":
    try:
        main()
    except (Failure, websocket.WebSocketException, OSError) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
