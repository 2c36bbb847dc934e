#!/usr/bin/env python3
# A game's reads beside a batch: random 4 KiB reads of FILE with O_DIRECT
# (past the page cache, as a game streaming its assets), one every 2 ms,
# until stdin closes; then prints each read's latency in ms, one a line.
#   python3 bench/game-reader.py FILE
import mmap
import os
import random
import sys
import threading
import time

path = sys.argv[1]
fd = os.open(path, os.O_RDONLY | os.O_DIRECT)
blocks = os.fstat(fd).st_size // 4096
buffer = mmap.mmap(-1, 4096)  # page-aligned, as O_DIRECT needs
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
latencies = []
rng = random.Random(1)
while not stop.is_set():
    at = time.perf_counter()
    os.preadv(fd, [buffer], rng.randrange(blocks) * 4096)
    latencies.append((time.perf_counter() - at) * 1000)
    time.sleep(max(0, 0.002 - (time.perf_counter() - at)))
sys.stdout.write("".join(f"{v:.4f}\n" for v in latencies))
