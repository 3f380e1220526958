#!/usr/bin/python3
"""Where a threaded run's wall time goes: a timeline of the busy threads from perf samples.

perf samples every thread of the process at --hz (no call graph).  The samples give, for each
window of --window seconds, how many threads were on a processor (samples / (hz * window)), and
which functions the step's thread (the process's first thread) and the others were in.  From them:

  iterations  a boosting run's iterations, each begun by the first sample in --mark (default
              kel_gbm_fresh_targets, which each iteration's working targets run in) after at least
              --mark-gap seconds without one: its wall and CPU milliseconds and busy threads
  narrow      the windows with fewer than --narrow threads busy (default half of --threads): the
              wall they take, and the functions the step's thread is in meanwhile (the serial parts)
  summary     wall, CPU seconds, the step's thread's share

Threads taken from the process by others on a shared machine count as not busy: compare runs
made in the same minute (the load is printed).

Run a program:
  /usr/bin/python3 bench/thread_timeline.py --threads 8 -- build-release/host/vek --option CPUCOUNT=8 prog.vek
or read a recorded one (perf script -F tid,time,ip,sym -i perf.data > samples.txt):
  /usr/bin/python3 bench/thread_timeline.py --threads 8 --samples samples.txt
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile


def short(symbol):
    symbol = symbol.replace('(anonymous namespace)::', '')
    cut = symbol.find('(')
    return (symbol[:cut] if cut > 0 else symbol)[:60] or '?'


def read_samples(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.split(None, 3)
            if len(parts) < 3 or not parts[1].endswith(':'):
                continue
            try:
                tid, t = int(parts[0]), float(parts[1][:-1])
            except ValueError:
                continue
            rows.append((t, tid, short(parts[3].strip()) if len(parts) > 3 else '?'))
    rows.sort()
    return rows


def record(command, hz):
    out = tempfile.mkdtemp(prefix='timeline')
    data, text = os.path.join(out, 'perf.data'), os.path.join(out, 'samples.txt')
    subprocess.run(['perf', 'record', '-q', '-F', str(hz), '-o', data, '--'] + command, check=True,
                   stdout=subprocess.DEVNULL)
    with open(text, 'w') as f:
        subprocess.run(['perf', 'script', '-F', 'tid,time,ip,sym', '-i', data], check=True, stdout=f,
                       stderr=subprocess.DEVNULL)
    return text


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--samples', help='perf script output (tid,time,ip,sym) instead of a run')
    ap.add_argument('--hz', type=int, default=1000, help='sampling rate of the run (default 1000)')
    ap.add_argument('--threads', type=int, default=8, help='threads the run may use (default 8)')
    ap.add_argument('--window', type=float, default=0.005, help='seconds a window (default 0.005)')
    ap.add_argument('--narrow', type=float, help='busy threads below which a window is narrow')
    ap.add_argument('--mark', default='kel_gbm_fresh_targets', help='function that begins an iteration')
    ap.add_argument('--mark-gap', type=float, default=0.05, help='seconds between two iterations at least')
    ap.add_argument('--every', type=int, default=0, help='print every n-th iteration (default: about 12)')
    ap.add_argument('--top', type=int, default=15, help='functions listed (default 15)')
    ap.add_argument('command', nargs=argparse.REMAINDER, help='-- the program to run')
    a = ap.parse_args()
    command = a.command[1:] if a.command[:1] == ['--'] else a.command
    if (a.samples is None) == (not command):
        ap.error('give either --samples or a command')
    with open('/proc/loadavg') as f:
        print('load before:', f.read().split()[:3])
    rows = read_samples(a.samples if a.samples else record(command, a.hz))
    if not rows:
        sys.exit('no samples')
    narrow = a.narrow if a.narrow is not None else a.threads / 2
    t0, step = rows[0][0], rows[0][1]
    span = rows[-1][0] - t0
    windows = collections.Counter(int((t - t0) / a.window) for t, _, _ in rows)
    busy = lambda t: windows[int((t - t0) / a.window)] / (a.hz * a.window)

    print(f'summary: wall {span:.2f} s, CPU {len(rows) / a.hz:.2f} s, step thread {sum(1 for r in rows if r[1] == step) / a.hz:.2f} s, '
          f'{len(set(r[1] for r in rows))} threads seen, {len(rows) / a.hz / span:.2f} busy on average')

    starts = []
    for t, _, s in rows:
        if s == a.mark and (not starts or t - starts[-1] >= a.mark_gap):
            starts.append(t)
    if len(starts) > 1:
        times = [r[0] for r in rows]
        import bisect
        print(f'iterations: {len(starts)}, the first at {starts[0] - t0:.2f} s, the last begun at {starts[-1] - t0:.2f} s')
        every = a.every or max(1, len(starts) // 12)
        print('  iteration   wall ms    CPU ms   busy   narrow ms')
        for i in range(0, len(starts) - 1, every):
            lo, hi = bisect.bisect_left(times, starts[i]), bisect.bisect_left(times, starts[i + 1])
            wall = starts[i + 1] - starts[i]
            first, last = int((starts[i] - t0) / a.window), int((starts[i + 1] - t0) / a.window)
            thin = sum(1 for w in range(first, last) if windows[w] / (a.hz * a.window) < narrow) * a.window
            print(f'  {i:9d} {1000 * wall:9.0f} {1000 * (hi - lo) / a.hz:9.0f} {(hi - lo) / a.hz / wall:6.1f} {1000 * thin:11.0f}')

    thin_windows = sum(1 for w in range(int(span / a.window) + 1) if windows[w] / (a.hz * a.window) < narrow)
    serial = collections.Counter(s for t, tid, s in rows if tid == step and busy(t) < narrow)
    print(f'narrow (below {narrow:g} threads busy): {thin_windows * a.window:.2f} s of the wall; the step thread meanwhile:')
    for s, n in serial.most_common(a.top):
        print(f'  {n / a.hz:7.3f} s  {s}')
    with open('/proc/loadavg') as f:
        print('load after:', f.read().split()[:3])


if __name__ == '__main__':
    main()
