#!/usr/bin/env python3
"""The engine's stalled start without any of the shell's code: a bare WebKitGTK view
(webkit_probe.py) on the media page, which plays a 1080p30 H.264 MP4 and then a VP9 WebM as the
same <video>'s new source, started afresh for each round; a clip that shows fewer than 20 frames a
second in its window is counted as stalled, with its samples printed.

    scripts/xvfb-run.sh -- dbus-run-session -- /usr/bin/python3 bench/media/stall_repro.py \\
        --media <folder for the clips> [--rounds 30] [--policy never|always|on-demand|default]

The engine's media pipeline comes from the environment, as the shell sets it:
WEBKIT_GST_USE_PLAYBIN3=1 for playbin3 (docs/media.md). An investigation aid, never a test.
"""
import argparse
import os
import pathlib
import signal
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "support"))
import media_site  # noqa: E402

CLIPS = ["h264-1080p", "vp9-1080p"]


def one_round(media, policy):
    server = media_site.serve(media)
    server.site.config = {"clips": [{"name": c, "src": f"{server.origin}/media/{media_site.CLIPS[c][0]}"}
                                    for c in CLIPS], "report": "", "warm": 2, "window": 10, "types": []}
    command = [sys.executable, str(HERE / "webkit_probe.py"), f"{server.origin}/video.html"]
    if policy != "default":
        command += ["--policy", policy]
    probe = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    outcome = {}
    try:
        for clip in CLIPS:
            try:
                result = server.site.wait_for([f"result-{clip}"], lambda: probe.poll() is None, 90)[f"result-{clip}"]
            except AssertionError as failure:
                outcome[clip] = str(failure)
                break
            fps, _ = media_site.frames_shown_per_second(result)
            outcome[clip] = f"{fps:.1f} frames/s" if fps >= 20 else f"stalled: {result['start']} .. {result['end']}"
    finally:
        if probe.poll() is None:
            os.killpg(probe.pid, signal.SIGTERM)
        probe.wait()
        server.shutdown()
        server.server_close()
    return outcome


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--media", required=True)
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--policy", choices=["never", "always", "on-demand", "default"], default="never")
    args = parser.parse_args()
    media = pathlib.Path(args.media)
    for clip in CLIPS:
        media_site.make_clip(media, clip)
    print(f"policy {args.policy}, WEBKIT_GST_USE_PLAYBIN3={os.environ.get('WEBKIT_GST_USE_PLAYBIN3', '(unset)')}")
    stalled = 0
    for number in range(args.rounds):
        outcome = one_round(media, args.policy)
        stalled += any(not text.endswith("frames/s") for text in outcome.values())
        print(f"round {number + 1}: " + "; ".join(f"{clip} {text}" for clip, text in outcome.items()), flush=True)
    print(f"{stalled} of {args.rounds} rounds stalled")


if __name__ == "__main__":
    main()
