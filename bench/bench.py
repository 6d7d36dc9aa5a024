#!/usr/bin/env python3
"""Runs the player's benchmarks side by side with FFmpeg's own tools and prints tables.

Called by scripts/bench, which builds the driver first. Needs ffmpeg, ffprobe, ffplay
and Xvfb. Every figure is measured in this run; nothing is judged by a threshold
here, the targets are printed beside the figures.
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

FPS = 60
PIDS = ["-mpegts_start_pid", "0x100"]


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_quiet(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_streams(player, work, long_seconds, tp_seconds):
    """The 1080p60 H.264 streams, made by ffmpeg: a noisy test picture (so that the
    encoder spends its bits) with a tone, cut and looped from one 30 s encode."""
    os.makedirs(work, exist_ok=True)
    src = os.path.join(work, "source30.ts")
    if not os.path.exists(src):
        log(f"making {src} (1920x1080, 60 fps, H.264 12 Mbit/s, AAC)")
        run_quiet(["ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60",
                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "30",
                   "-vf", "noise=alls=10:allf=t", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
                   "-b:v", "12M", "-maxrate", "12M", "-bufsize", "4M", "-g", "120", "-pix_fmt", "yuv420p",
                   "-c:a", "aac", "-b:a", "128k", "-ac", "2", *PIDS, "-f", "mpegts", src + ".part"])
        os.replace(src + ".part", src)
    names = {}
    # Throughput: video only, every frame closed by the end marker.
    tp_plain = os.path.join(work, f"video{tp_seconds}.plain.ts")
    names["throughput"] = os.path.join(work, f"video{tp_seconds}.ts")
    if not os.path.exists(names["throughput"]):
        run_quiet(["ffmpeg", "-hide_banner", "-y", "-i", src, "-map", "0:v", "-c", "copy", "-t", str(tp_seconds),
                   *PIDS, "-f", "mpegts", tp_plain])
        run_quiet([player, "mark", tp_plain, names["throughput"]])
    # The paced stream: video and sound, looped to the length asked for; one copy with
    # the end marker (as the cloud sends it), one without.
    loops = max(0, (long_seconds + 29) // 30 - 1)
    names["plain"] = os.path.join(work, f"stream{long_seconds}.plain.ts")
    names["paced"] = os.path.join(work, f"stream{long_seconds}.ts")
    if not os.path.exists(names["paced"]):
        log(f"making a {long_seconds} s stream")
        run_quiet(["ffmpeg", "-hide_banner", "-y", "-stream_loop", str(loops), "-i", src, "-map", "0",
                   "-c", "copy", "-t", str(long_seconds), *PIDS, "-f", "mpegts", names["plain"]])
        run_quiet([player, "mark", names["plain"], names["paced"]])
    return names


def count_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", path], check=True, capture_output=True,
                         text=True).stdout
    return int(out.split()[0].split(",")[0])


class Nice:
    """One scheduling priority for every measured program and the X server alike, so
    that on a shared machine the comparison stays even."""
    value = 0

    def apply(self):
        if self.value:
            os.setpriority(os.PRIO_PROCESS, 0, self.value)


NICE = Nice()


class Xvfb:
    def __init__(self, width, height):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24",
                                      "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL,
                                     preexec_fn=NICE.apply)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def measure(cmd, env, xvfb, sample_rss=False):
    """Runs one command; wall, user and system seconds, the X server's CPU seconds
    during the run, what it printed, and its resident memory once a second."""
    load_before = os.getloadavg()[0]
    x_before = xvfb.cpu_seconds()
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=NICE.apply)
    samples = []
    stop = threading.Event()

    def sampler():
        while not stop.is_set():
            kb = rss_kb(proc.pid)
            if kb:
                samples.append((time.monotonic() - start, kb))
            stop.wait(1.0)

    thread = threading.Thread(target=sampler, daemon=True)
    if sample_rss:
        thread.start()
    out_parts, err_parts = [], []
    t_out = threading.Thread(target=lambda: out_parts.append(proc.stdout.read()), daemon=True)
    t_err = threading.Thread(target=lambda: err_parts.append(proc.stderr.read()), daemon=True)
    t_out.start()
    t_err.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    stop.set()
    t_out.join()
    t_err.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if sample_rss:
        thread.join()
    figures = {}
    for line in (out_parts[0] if out_parts else "").splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            figures[k.strip()] = v.strip()
    return {"wall": wall, "user": usage.ru_utime, "sys": usage.ru_stime, "cpu": usage.ru_utime + usage.ru_stime,
            "peak_kb": usage.ru_maxrss, "x_cpu": xvfb.cpu_seconds() - x_before, "rc": proc.returncode,
            "figures": figures, "stderr": err_parts[0] if err_parts else "", "rss": samples,
            "load": (load_before, os.getloadavg()[0])}


def loads(runs):
    """The machine's 1-minute load average over the runs: lowest at a start, highest at an end."""
    return f"{min(r['load'][0] for r in runs):.1f}-{max(r['load'][1] for r in runs):.1f}"


def table(title, header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    print()
    print(title)
    line = "  ".join(str(h).ljust(w) for h, w in zip(header, widths))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    sys.stdout.flush()


def med(values):
    return statistics.median(values) if values else float("nan")


def spread(values, fmt):
    return f"{fmt.format(med(values))} ({fmt.format(min(values))}-{fmt.format(max(values))})"


def throughput_pairs(args, env, xvfb, file, size, pairs):
    """The player's throughput run and one-thread ffmpeg's, alternating, after one warm-up pair."""
    player = [args.player, "throughput", file, "--size", size]
    ffmpeg = ["ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-threads", "1", "-i", file, "-f", "null",
              "-"]
    a_runs, b_runs = [], []
    for i in range(pairs + 1):
        a = measure(player, env, xvfb)
        b = measure(ffmpeg, env, xvfb)
        if a["rc"] != 0:
            log(f"player run ended with {a['rc']}: {a['stderr'][-400:]}")
        if i:
            a_runs.append(a)
            b_runs.append(b)
    return a_runs, b_runs


def road_cpu(runs, frames):
    """CPU ms per frame of the whole road: the process and the X server it draws through."""
    return [1000 * (r["cpu"] + r["x_cpu"]) / frames for r in runs]


def throughput(args, env, xvfb, file):
    frames = count_frames(file)
    log(f"throughput: {frames} frames, {args.pairs} pairs after one warm-up pair")
    a_runs, b_runs = throughput_pairs(args, env, xvfb, file, args.size, args.pairs)
    a_fps = [frames / r["wall"] for r in a_runs]
    b_fps = [frames / r["wall"] for r in b_runs]
    ratios = [x / y for x, y in zip(a_fps, b_fps)]
    inproc = [float(r["figures"].get("fps", "nan")) for r in a_runs]
    cpu_a = [1000 * r["cpu"] / frames for r in a_runs]
    cpu_b = [1000 * r["cpu"] / frames for r in b_runs]
    x_a = [1000 * r["x_cpu"] / frames for r in a_runs]
    x_b = [1000 * r["x_cpu"] / frames for r in b_runs]
    # The whole road: the player's process and the X server it draws through, against
    # the whole of one-thread ffmpeg (which draws nothing).
    road_a = road_cpu(a_runs, frames)
    road_b = road_cpu(b_runs, frames)
    cpu_ratios = [a / b for a, b in zip(road_a, road_b)]
    dec = [float(r["figures"].get("player_decode_ms", "nan")) for r in a_runs]
    ren = [float(r["figures"].get("player_render_ms", "nan")) for r in a_runs]
    counts = [[r["figures"].get(k, "?") for k in ("fed", "decoded", "presented", "dropped")] for r in a_runs]
    load = loads(a_runs + b_runs)
    table(f"Throughput: {frames} frames of 1920x1080 60 fps H.264, pacing off, window {args.size} "
          f"(median of {args.pairs} alternating pairs, min-max; load average {load} over these runs)",
          ["figure", "player software road", "ffmpeg -threads 1 -f null", "ratio player/ffmpeg", "target",
           "load during"],
          [["CPU ms per frame, whole road (process + X server)", spread(road_a, "{:.2f}"), spread(road_b, "{:.2f}"),
            spread(cpu_ratios, "{:.3f}"), "<= 1.3", load],
           ["  of which the process", spread(cpu_a, "{:.2f}"), spread(cpu_b, "{:.2f}"), "", "", load],
           ["  of which the X server", spread(x_a, "{:.2f}"), spread(x_b, "{:.2f}"), "", "", load],
           ["frames per second, wall clock, whole process", spread(a_fps, "{:.1f}"), spread(b_fps, "{:.1f}"),
            spread(ratios, "{:.3f}"), ">= 0.95", load],
           ["frames per second, first input to last picture shown", spread(inproc, "{:.1f}"), "", "", "", load],
           ["decode ms per picture (player's figures, whole ms)", spread(dec, "{:.2f}"), "", "", "", load],
           ["render ms per picture (player's figures, whole ms)", spread(ren, "{:.2f}"), "", "", "", load]])
    table("Throughput runs: what became of the frames (every run shown)",
          ["run", "fed", "decoded", "presented", "dropped", "exit", "load at start-end"],
          [[str(i + 1), *c, str(r["rc"]), f"{r['load'][0]:.1f}-{r['load'][1]:.1f}"]
           for i, (c, r) in enumerate(zip(counts, a_runs))])
    return med(ratios)


# The stream's own size first, as the measure the others are read against: a window
# smaller than the stream writes fewer pixels and should cost no more.
STRETCH_SIZES = [("1920x1080", "<= 1.3"), ("1280x720", "<= 1.3"), ("960x540", "<= 1.3"), ("2560x1440", ""),
                 ("3840x2160", "<= 2.5")]


def stretch(args, names):
    """The 1080p60 stream in windows of its own size and of others: the whole road's
    CPU per frame against one-thread ffmpeg decoding the same file, and at the
    stream's own pace the pictures fed, shown and dropped, with the window thread's
    CPU per picture. Under an X server of its own, large enough for the largest
    window."""
    xvfb = Xvfb(3840, 2160)
    env = dict(os.environ, DISPLAY=xvfb.display, SDL_AUDIODRIVER="dummy")
    file = names["throughput"]
    frames = count_frames(file)
    pairs = max(1, args.stretch_pairs)
    rows, paced_rows, all_runs = [], [], []
    try:
        for size, target in STRETCH_SIZES:
            log(f"stretch to {size}: {pairs} throughput pairs after one warm-up pair, then {args.stretch_seconds} s "
                "at the stream's pace")
            a_runs, b_runs = throughput_pairs(args, env, xvfb, file, size, pairs)
            road_a, road_b = road_cpu(a_runs, frames), road_cpu(b_runs, frames)
            ratios = [a / b for a, b in zip(road_a, road_b)]
            window = [float(r["figures"].get("window_cpu_ms", "nan")) for r in a_runs]
            load = loads(a_runs + b_runs)
            label = size + (" (the stream's own)" if size == "1920x1080" else "")
            rows.append([label, spread(road_a, "{:.2f}"), spread(road_b, "{:.2f}"), spread(ratios, "{:.3f}"), target,
                         spread(window, "{:.2f}"), load])
            run = measure([args.player, "pace", names["paced"], "--size", size, "--seconds",
                           str(args.stretch_seconds)], env, xvfb)
            if run["rc"] != 0:
                log(f"paced run at {size} ended with {run['rc']}: {run['stderr'][-400:]}")
            f = run["figures"]
            paced_rows.append([label, f.get("fed", "?"), f.get("presented", "?"), f.get("dropped", "?"), "0",
                               f.get("window_cpu_ms", "?"), loads([run])])
            all_runs += a_runs + b_runs + [run]
    finally:
        xvfb.stop()
    table(f"Stretched windows, throughput: {frames} frames of 1920x1080 60 fps H.264, pacing off (median of {pairs} "
          f"alternating pairs, min-max; load average {loads(all_runs)} over these runs)",
          ["window", "CPU ms per frame, whole road (process + X server)", "ffmpeg -threads 1 -f null",
           "ratio player/ffmpeg", "target", "window thread CPU ms per picture", "load during"], rows)
    table(f"Stretched windows at the stream's own pace, {args.stretch_seconds} s of the 1080p60 stream",
          ["window", "fed", "shown", "dropped", "target dropped", "window thread CPU ms per picture", "load during"],
          paced_rows)


def rss_growth(samples, after):
    later = [kb for t, kb in samples if t >= after]
    if not later:
        return None, None, None
    base = later[0]
    return base, samples[-1][1], max(later) - base


def latency_rows(name, figures):
    rows = []
    for key, label in [("added", "added latency (sink to screen, less decode)"),
                       ("beyond_hold", "added latency beyond the pacer's hold (the target's figure)"),
                       ("to_decode", "  last packet in sink to decode start"),
                       ("pacing", "    of which the pacing step's sleep (the pacer's hold)"),
                       ("to_decode_less_hold", "    the rest: parsing, queueing, waking the video thread"),
                       ("decode", "  decode (FFmpeg alone; the only part subtracted)"),
                       ("to_screen", "  picture handed to renderer to presented")]:
        p50 = float(figures.get(f"{key}_p50_us", "nan")) / 1000
        p99 = float(figures.get(f"{key}_p99_us", "nan")) / 1000
        mx = float(figures.get(f"{key}_max_us", "nan")) / 1000
        rows.append([name, label, f"{p50:.2f}", f"{p99:.2f}", f"{mx:.2f}", figures.get(f"{key}_count", "0")])
    return rows


def paced(args, env, xvfb, names):
    seconds = args.seconds
    log(f"paced playback: player {seconds} s, then ffplay {seconds} s, then the stream without end markers")
    player = measure([args.player, "pace", names["paced"], "--size", args.size, "--seconds", str(seconds)], env,
                     xvfb, sample_rss=True)
    w, h = args.size.split("x")
    ffplay = measure(["ffplay", "-hide_banner", "-loglevel", "verbose", "-autoexit", "-threads", "1", "-x", w, "-y", h,
                      "-left", "0", "-top", "0", "-noborder", "-t", str(seconds), names["paced"]], env, xvfb,
                     sample_rss=True)
    renderer = "?"
    for line in ffplay["stderr"].splitlines():
        if "Initialized" in line and "renderer" in line:
            renderer = line.split("Initialized", 1)[1].strip().rstrip(".")
    plain_seconds = min(seconds, 30)
    plain = measure([args.player, "pace", names["plain"], "--size", args.size, "--seconds", str(plain_seconds)], env,
                    xvfb)

    rows = latency_rows(f"with end marker, {seconds} s", player["figures"])
    rows += latency_rows(f"without end marker, {plain_seconds} s", plain["figures"])
    table("Added latency at the stream's own pace, ms (target: p99 under 1 ms of added latency beyond the "
          f"pacing sleep; first 60 frames left out; load average {loads([player])} and {loads([plain])})",
          ["stream", "figure", "p50", "p99", "max", "frames"], rows)
    ffplay_drops = "?"
    for part in ffplay["stderr"].replace("\r", "\n").splitlines():
        if "fd=" in part:
            ffplay_drops = part.split("fd=", 1)[1].split()[0]
    rows = []
    for name, r in [(f"player, with end marker, {seconds} s", player),
                    (f"player, without end marker, {plain_seconds} s", plain)]:
        f = r["figures"]
        rows.append([name, f.get("fed", "?"), f.get("decoded", "?"), f.get("presented", "?"), f.get("dropped", "?"),
                     f.get("unmatched", "?"), f.get("matched_after_drop", "?"), f.get("out_of_order", "?"),
                     loads([r])])
    rows.append([f"ffplay -threads 1, {seconds} s", "", "", "", ffplay_drops + " (its fd=)", "", "", "",
                 loads([ffplay])])
    table("Pictures at the stream's own pace (pairs are matched by frame; those measured after a drop are counted)",
          ["program", "fed", "decoded", "presented", "dropped", "unmatched", "measured after a drop",
           "shown out of order", "load during"], rows)

    rows = []
    for name, r in [(f"with end marker", player), ("without end marker", plain)]:
        f = r["figures"]
        rows.append([name, f.get("player_start_ms", "?"), f.get("first_frame_in_ms", "?"),
                     f.get("first_picture_ours_ms", "?"), f.get("first_picture_ms", "?"), loads([r])])
    table("Time to the first picture, ms, from the stream's start at the sink (target: within 100 ms beyond the "
          "wait for the first parameter sets)",
          ["stream", "player start and window bind", "wait for the first whole frame (the stream's)",
           "first frame in to picture on screen (ours)", "stream start to picture", "load during"], rows)

    stream_seconds = float(player["figures"].get("stream_seconds", seconds))
    rows = []
    for name, r in [("player software road", player), (f"ffplay -threads 1 ({renderer})", ffplay)]:
        base, end, growth = rss_growth(r["rss"], 60.0)
        rows.append([name, f"{(r['cpu'] + r['x_cpu']) / stream_seconds:.3f}", f"{r['cpu'] / stream_seconds:.3f}",
                     f"{r['x_cpu'] / stream_seconds:.3f}", f"{r['wall']:.1f}", f"{r['peak_kb'] / 1024:.1f}",
                     f"{base / 1024:.1f}" if base else "-", f"{end / 1024:.1f}" if end else "-",
                     f"{growth / 1024:.2f}" if growth is not None else "-", loads([r])])
    table(f"CPU and memory over {seconds} s of stream, window {args.size} (targets: CPU no more than ffplay's, "
          "no picture dropped, no growth above 1 MB after the first minute)",
          ["program", "CPU s per stream s, with X server", "process", "X server", "wall s", "peak RSS MB",
           "RSS at 60 s MB", "RSS at last sample MB", "growth after 60 s MB", "load during"], rows)
    if player["rss"]:
        marks = [s for s in player["rss"] if int(s[0]) % 30 == 0 or s is player["rss"][-1]]
        table("Player resident memory over the run", ["seconds", "RSS MB"],
              [[f"{t:.0f}", f"{kb / 1024:.1f}"] for t, kb in marks])
    for label, r in [("player", player), ("player (no marker)", plain)]:
        if r["rc"] != 0:
            log(f"{label} ended with {r['rc']}: {r['stderr'][-400:]}")


def first_picture(args, env, xvfb):
    """Whole sessions through the exports against the stand-in cloud with the demo's
    stream, each timed from "application running" over the first parameter sets at the
    player to the host's first-picture callback."""
    work = os.path.join(args.work, "first-picture")
    os.makedirs(work, exist_ok=True)
    stream = os.path.join(work, "demo-stream.ts")
    if not os.path.exists(stream):
        log(f"making {stream} (the demo's stream: 640x360, 25 fps, H.264 with a key frame a second, AAC)")
        subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "demo-stream"),
                        stream + ".part", "30"], check=True)
        os.replace(stream + ".part", stream)
    log(f"first picture: {args.sessions} sessions against the stand-in cloud")
    run = measure([args.first_picture, "--stream", os.path.abspath(stream), "--sessions", str(args.sessions),
                   "--work", os.path.abspath(os.path.join(work, "run"))], env, xvfb)
    f = run["figures"]
    load = loads([run])
    if run["rc"] != 0:
        log(f"first-picture driver ended with {run['rc']}: {run['stderr'][-600:]}")
    rows = []
    for n in range(1, args.sessions + 1):
        value = f.get(f"session_{n}", "failed (no line)")
        parts = value.split(",")
        rows.append([str(n), *parts] if len(parts) == 3 else [str(n), value, "", ""])
    table(f"Time to the first picture per session, ms (the demo's stream, 640x360 25 fps; window 1280x720; "
          f"a new stand-in cloud per session; load average {load})",
          ["session", "application running to first parameter sets (the stream's)",
           "first parameter sets to picture shown (ours)", "total"], rows)
    rows = []
    for key, label, target in [("stream", "application running to first parameter sets (the stream's)", ""),
                               ("ours", "first parameter sets to picture shown (ours)", "<= 100"),
                               ("total", "application running to picture shown", "")]:
        rows.append([label, f.get(f"{key}_p50_ms", "?"), f.get(f"{key}_p95_ms", "?"), f.get(f"{key}_max_ms", "?"),
                     target, load])
    table(f"Time to the first picture over {f.get('shown', '0')} of {f.get('sessions', args.sessions)} sessions "
          "that showed one, ms (target: within 100 ms of \"application running\" beyond the wait for the first "
          "parameter sets)",
          ["figure", "p50", "p95", "max", "target", "load during"], rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--player", required=True, help="the nimbo_bench_player driver")
    ap.add_argument("--first-picture", required=True, help="the nimbo_first_picture driver")
    ap.add_argument("--sessions", type=int, default=20, help="sessions of the first-picture run (default 20)")
    ap.add_argument("--work", required=True, help="folder for the streams")
    ap.add_argument("--seconds", type=int, default=90, help="length of the paced run (default 90)")
    ap.add_argument("--full", action="store_true", help="a paced run of 10 minutes")
    ap.add_argument("--pairs", type=int, default=5, help="throughput pairs after a warm-up pair (default 5)")
    ap.add_argument("--size", default="1920x1080", help="window size (default 1920x1080)")
    ap.add_argument("--nice", type=int, default=0,
                    help="scheduling nice value for every measured program and the X server (default 0)")
    ap.add_argument("--stretch-pairs", type=int, default=3,
                    help="throughput pairs per stretched window size (default 3)")
    ap.add_argument("--stretch-seconds", type=int, default=20,
                    help="stream seconds of each paced run at a stretched window size (default 20)")
    ap.add_argument("--only", choices=["throughput", "paced", "stretch", "first-picture"], help="run one of them")
    args = ap.parse_args()
    if args.full:
        args.seconds = 600
    NICE.value = args.nice
    names = make_streams(args.player, args.work, args.seconds, 20) if args.only != "first-picture" else {}
    w, h = (int(v) for v in args.size.split("x"))
    xvfb = Xvfb(max(w, 1920), max(h, 1080))
    env = dict(os.environ, DISPLAY=xvfb.display, SDL_AUDIODRIVER="dummy")
    try:
        print(f"machine: {os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f} at the start; "
              f"measured programs at nice {NICE.value}")
        if args.only in (None, "throughput"):
            throughput(args, env, xvfb, names["throughput"])
        if args.only in (None, "paced"):
            paced(args, env, xvfb, names)
        if args.only in (None, "stretch"):
            stretch(args, names)
        if args.only in (None, "first-picture"):
            first_picture(args, env, xvfb)
        print(f"\nload average {os.getloadavg()[0]:.1f} at the end")
    finally:
        xvfb.stop()


if __name__ == "__main__":
    main()
