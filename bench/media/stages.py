#!/usr/bin/env python3
"""WebKitGTK's video path taken apart, one switch at a time, on one clip (run it inside
scripts/xvfb-run.sh, holding a heavy slot):

    stages.py --media <folder for the clips> [--clip h264-1080p] [--rounds 2] [--only name,...]

Each variant starts bench/media/webkit_probe.py (a bare web view of the engine library the player
links) with its engine environment switches and settings, plays the clip full-screen and prints
frames shown per second (getVideoPlaybackQuality: total - dropped over 10 s of wall time), dropped
frames, whether the screen changed between screenshots 1 s apart, and CPU seconds of all the
probe's processes per minute of video. gst-launch-1.0 alone (decode + sync, no engine) is the
first row.
"""
import argparse
import os
import pathlib
import signal
import subprocess
import sys
import time
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "support"))
import media_site  # noqa: E402

VARIANTS = {
    "default": ({}, []),
    # the same, with GStreamer's and the engine's media log in GST_DEBUG_FILE (taken from the caller)
    "default-logged": ({"GST_DEBUG": os.environ.get("GLOWMERE_MEDIA_GST_DEBUG", "webkit*:5,queue2:4,qtdemux:3"),
                        "GST_DEBUG_NO_COLOR": "1"}, []),
    "fakevideosink": ({"WEBKIT_GST_CUSTOM_VIDEO_SINK": "fakevideosink"}, []),
    "gl-sink-off": ({"WEBKIT_GST_DISABLE_GL_SINK": "1"}, []),
    "compositing-off": ({"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}, []),
    "dmabuf-off": ({"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}, []),
    "policy-never": ({}, ["--policy", "never"]),
    "policy-always": ({}, ["--policy", "always"]),
    "skia-cpu": ({"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}, []),
    "skia-cpu-threads0": ({"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1", "WEBKIT_SKIA_CPU_PAINTING_THREADS": "0"}, []),
    "skia-cpu-threads2": ({"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1", "WEBKIT_SKIA_CPU_PAINTING_THREADS": "2"}, []),
    "skia-gpu-threads0": ({"WEBKIT_SKIA_GPU_PAINTING_THREADS": "0"}, []),
    "playbin3": ({"WEBKIT_GST_USE_PLAYBIN3": "1"}, []),
    # diagnostic only (never shipped): whether the engine's sandbox has a part in it
    "sandbox-off": ({"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}, []),
    "gl-sink-off+skia-cpu": ({"WEBKIT_GST_DISABLE_GL_SINK": "1", "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}, []),
}


def gst_alone(clip):
    started = time.monotonic()
    usage = os.times()
    subprocess.run(["gst-launch-1.0", "-q", "playbin", f"uri=file://{clip}",
                    "video-sink=fakesink sync=true", "audio-sink=fakesink sync=true"],
                   check=True, capture_output=True, timeout=120)
    after = os.times()
    wall = time.monotonic() - started
    cpu = (after.children_user - usage.children_user) + (after.children_system - usage.children_system)
    return wall, cpu


def run_variant(server, url, env_extra, extra_args, window, log_path):
    server.site.clear()
    server.site.requests.clear()
    env = {**os.environ, **env_extra}
    probe = subprocess.Popen([sys.executable, str(HERE / "webkit_probe.py"), url, *extra_args], env=env,
                             stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
    try:
        server.site.wait_for(["playing"], lambda: probe.poll() is None, 60)
        time.sleep(1.0)
        pids = media_site.descendants(probe.pid)
        cpu0, t0 = media_site.cpu_seconds(pids), time.monotonic()
        changes = media_site.screen_changes(os.environ, count=4, gap=1.0)
        result = server.site.wait_for(["result"], lambda: probe.poll() is None, window + 30)["result"]
        pids = media_site.descendants(probe.pid)
        cpu = (media_site.cpu_seconds(pids) - cpu0) / (time.monotonic() - t0) * 60
        pss = media_site.pss_kib(pids) / 1024
        if result.get("error"):
            return {"error": result["error"], "changes": changes}
        fps, dropped = media_site.frames_shown_per_second(result)
        start, end = result["start"], result["end"]
        rate = (end["current"] - start["current"]) / ((end["t"] - start["t"]) / 1000.0)
        if os.environ.get("GLOWMERE_MEDIA_REQUESTS"):
            print("   samples (media time, frames, readyState, waiting):",
                  [(round(x["current"], 2), x["total"], x["ready"], x["waiting"]) for x in result["samples"]])
            print("   requests:", [(round(t - server.site.requests[0][0], 2), r) for t, r, _ in server.site.requests])
        return {"fps": fps, "dropped": dropped, "rate": rate, "restarts": media_site.restarts(result), "changes": changes, "cpu": cpu, "pss": pss, "error": None}
    except AssertionError as failure:
        return {"error": str(failure), "changes": 0}
    finally:
        probe.send_signal(signal.SIGTERM)
        try:
            probe.wait(15)
        except subprocess.TimeoutExpired:
            probe.kill()
            probe.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--media", required=True)
    parser.add_argument("--clip", default="h264-1080p")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--only")
    parser.add_argument("--window", type=int, default=10)
    args = parser.parse_args()
    media = pathlib.Path(args.media)
    # A clip name, or a file already in the media folder (a variant made by hand, e.g. without audio).
    clip = media / args.clip if (media / args.clip).is_file() else media_site.make_clip(media, args.clip)
    server = media_site.serve(media)
    url = media_site.page_url(server.origin, clip, media, window=args.window, warm=2)
    load = lambda: " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])  # noqa: E731
    print(f"clip {args.clip} ({clip.stat().st_size // 1024} KiB), load average {load()}")
    wall, cpu = gst_alone(clip)
    print(f"{'gst-launch playbin, fakesinks sync=true':42} 24 s clip in {wall:.1f} s wall, {cpu:.1f} s CPU"
          f" ({cpu / 24 * 60:.1f} CPU s per minute of video)")
    # The same page and clip from file:// (no network loading): the loader's share of the time.
    page = media / "video.html"
    page.write_text(media_site.PAGE)
    file_url = "file://" + str(page) + "?" + urllib.parse.urlencode(
        {"src": "file://" + str(clip.resolve()), "window": args.window, "warm": 2, "report": server.origin})
    names = args.only.split(",") if args.only else list(VARIANTS) + ["file-url"]
    for name in names:
        env_extra, extra_args = VARIANTS.get(name, ({}, []))
        target = file_url if name == "file-url" else url
        # The engine's output (and GStreamer's log, where a variant asks for one) per variant.
        rows = [run_variant(server, target, env_extra, extra_args, args.window, media / f"probe-{name}.log")
                for _ in range(args.rounds)]
        cells = []
        for row in rows:
            if row.get("error"):
                cells.append(f"error {row['error']} (screen changed {row['changes']}/3)")
            else:
                cells.append(f"{row['fps']:5.1f} fps, {row['dropped']:3d} dropped, media clock x{row['rate']:.2f}, {row['restarts']} restarts, screen changed {row['changes']}/3, "
                             f"{row['cpu']:5.1f} CPU s/min, PSS {row['pss']:.0f} MiB")
        print(f"{name:42} " + " | ".join(cells), flush=True)
    print(f"load average at the end {load()}")


if __name__ == "__main__":
    main()
