#!/usr/bin/python3
"""scripts/fleet end to end, in two tests (ctest runs each with its mode):

  fleet_test.py example ORIENTD-VPHONE WORK   the shipped example population at
      200 phones: the table and the report's shape, facts that must hold, a
      phone re-run alone, a bad population, the baseline
  fleet_test.py dask ORIENTD-VPHONE WORK      a Dask scheduler and two workers
      on 127.0.0.1, one worker killed in the middle, the same table as the
      local pool's
"""

import csv
import hashlib
import importlib.machinery
import importlib.util
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FLEET = os.path.join(SOURCE, "scripts", "fleet")
EXAMPLE = os.path.join(SOURCE, "vphone", "populations", "example.json")
PYTHON = "/usr/bin/python3"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def fleet_module():
    loader = importlib.machinery.SourceFileLoader("fleet", FLEET)
    found = importlib.util.spec_from_loader("fleet", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def run_fleet(vphone, population, out, *extra, expect=0):
    cmd = [PYTHON, FLEET, population, "--out", out, "--vphone", vphone] + list(extra)
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    if p.returncode != expect:
        print(p.stdout[-3000:], p.stderr[-3000:], file=sys.stderr)
    check(p.returncode == expect, "%s: status %d, expected %d" % (" ".join(cmd[2:]), p.returncode, expect))
    return p


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


# The model's published test values at 2027.5, height 0 (X, Y, Z in nT, D in
# degrees): the example population's own test places.
TEST_VALUES = {
    (80.0, 0.0): (6500.8, 294.5, 54869.4, 2.59),
    (0.0, 120.0): (39701.6, -167.4, -10381.8, -0.24),
    (-80.0, 240.0): (6200.7, 15730.3, -51783.7, 68.49),
}


def example(vphone, work):
    out = os.path.join(work, "example")
    p = run_fleet(vphone, EXAMPLE, out, "--phones", "200", "--jobs", "4")
    rows = read_rows(os.path.join(out, "results.csv"))
    fleet = fleet_module()

    # Every phone has one row, with its draws and its results.
    check([int(r["index"]) for r in rows] == list(range(200)), "one row per phone 0..199")
    with open(EXAMPLE, "rb") as f:
        checksum = hashlib.sha256(f.read()).hexdigest()
    check(all(r["populationSha256"] == checksum for r in rows), "every row carries the population's checksum")
    check(all(r["build"] for r in rows), "every row carries the build")
    check({r["path"] for r in rows} == {"mz3107", "combo"}, "both sensor paths")
    check(all(r["exitStatus"] == "0" for r in rows), "every phone ran to its end")
    check(all(r["fieldMicroTesla"] and r["endS"] and r["reports"] for r in rows), "every row has its figures")
    lats = [float(r["latitudeDeg"]) for r in rows]
    check(min(lats) < -50 and max(lats) > 50, "phones far south and far north")
    check(sum(1 for r in rows if r["level2S"]) > 0.6 * sum(1 for r in rows if r["path"] == "mz3107"),
          "most MZ3107 phones reach LEVEL 2")

    # The field at the model's own test places is the model's.
    tested = 0
    for r in rows:
        key = (float(r["latitudeDeg"]), float(r["longitudeDeg"]))
        if key not in TEST_VALUES:
            continue
        tested += 1
        x, y, z, d = TEST_VALUES[key]
        h = math.hypot(x, y)
        check(abs(float(r["fieldMicroTesla"]) * 1000 - math.hypot(h, z)) < 0.15, "field F at %s" % (key,))
        check(abs(float(r["inclinationDeg"]) - math.degrees(math.atan2(z, h))) < 0.01, "inclination at %s" % (key,))
        check(abs(float(r["declinationDeg"]) - d) < 0.006, "declination at %s" % (key,))
    check(tested > 0, "some phones at the model's test places")

    # A phone run alone gives the same row.
    for index in (0, 57, 199):
        alone = fleet.run_phone(vphone, EXAMPLE, index, work, rows[index]["populationSha256"], rows[index]["build"])
        check(alone == rows[index], "phone %d alone gives its row" % index)

    # The gatherer keeps the first row of a phone and counts a repeat; a
    # repeat that differs is a conflict (a phone that is not a pure function
    # of its index).
    gatherer = fleet.Gatherer(work)
    check(gatherer.add(rows[5]) and not gatherer.add(dict(rows[5])), "a repeat is not kept")
    check(gatherer.repeats == 1 and not gatherer.conflicts, "a repeat is counted")
    gatherer.add(dict(rows[5], azimuthHoldRms="7"))
    check(gatherer.conflicts == [5] and gatherer.row(5) == rows[5], "a differing repeat is a conflict")

    # The report's shape.
    with open(os.path.join(out, "report.md"), encoding="utf-8") as f:
        report = f.read()
    for part in ("# Fleet study: example.json", "## Summary", "| all | 200 |", "## Broken down", "| mz3107 |",
                 "| combo |", "field strength (uT)", "inclination", "hard-iron magnitude", "## Failures",
                 "never calibrated", "exit status not 0: 0", "![world map](map.png)"):
        check(part in report, "the report has \"%s\"" % part)
    check("## Summary" in p.stdout, "the report is printed too")
    for picture in ("map.png", "curves.png"):
        check(os.path.getsize(os.path.join(out, picture)) > 10000, picture + " drawn")

    # A population that is not valid stops before any phone runs: one line, 65.
    bad = os.path.join(work, "bad.json")
    with open(bad, "w", encoding="utf-8") as f:
        f.write('{"population": 1, "phones": 10, "usage": {"holdS": {"uniform": [5, 1]}}}')
    p = run_fleet(vphone, bad, os.path.join(work, "bad"), expect=65)
    check(p.stderr.strip().count("\n") == 0 and "usage.holdS.uniform" in p.stderr, "one line naming the key")
    check(not os.path.exists(os.path.join(work, "bad", "results.csv")), "no phone ran")
    run_fleet(vphone, os.path.join(work, "none.json"), os.path.join(work, "none"), expect=66)

    # A phone whose run fails is a row with its status and reason; the fleet
    # goes on (a runner that fails phone 3 of them).
    failing = os.path.join(work, "failing-vphone")
    with open(failing, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\ncase " $* " in *" --phone 3 "*" --summary-json "*) echo "the phone broke" >&2; exit 9;; esac\n'
                'exec "%s" "$@"\n' % vphone)
    os.chmod(failing, 0o755)
    p = run_fleet(failing, EXAMPLE, os.path.join(work, "failing"), "--phones", "5", "--no-pictures")
    failed = read_rows(os.path.join(work, "failing", "results.csv"))
    check(len(failed) == 5 and failed[3]["exitStatus"] == "9" and failed[3]["reason"] == "the phone broke",
          "a failed phone is a row with its status and reason")
    check("exit status not 0: 1 (phones 3)" in p.stdout, "and the report lists it")

    # The baseline: the same build changes nothing; a changed row is found;
    # another population's table is refused.
    changed = os.path.join(work, "changed.csv")
    edited = [dict(r) for r in rows]
    edited[3]["azimuthHoldRms"] = "99"
    with open(changed, "w", newline="", encoding="utf-8") as f:
        w = csv.DictWriter(f, fieldnames=fleet.COLUMNS)
        w.writeheader()
        w.writerows(edited)
    p = run_fleet(vphone, EXAMPLE, os.path.join(work, "again"), "--phones", "20", "--no-pictures", "--baseline",
                  changed)
    check("20 phones in both, 1 whose result changed at all" in p.stdout, "the baseline finds the one change")
    check("heading error on holds (deg) better: phones 3 (99 ->" in p.stdout, "and names the phone")
    edited[0]["populationSha256"] = "0" * 64
    with open(changed, "w", newline="", encoding="utf-8") as f:
        w = csv.DictWriter(f, fieldnames=fleet.COLUMNS)
        w.writeheader()
        w.writerows(edited)
    p = run_fleet(vphone, EXAMPLE, os.path.join(work, "other"), "--phones", "5", "--baseline", changed, expect=65)
    check("another population" in p.stderr, "a table of another population is refused")


def wait_for(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    check(False, what)
    return False


def dask(vphone, work):
    from distributed import Client

    # Each phone a fifth of a second slower than it is, so that the cluster is
    # still busy when the test looks (the same runner for both tables).
    slow = os.path.join(work, "slow-vphone")
    with open(slow, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\ncase " $* " in *" --summary-json "*) sleep 0.2;; esac\nexec "%s" "$@"\n' % vphone)
    os.chmod(slow, 0o755)
    vphone = slow
    phones = "48"
    local = os.path.join(work, "local")
    run_fleet(vphone, EXAMPLE, local, "--phones", phones, "--no-pictures", "--jobs", "8")
    scheduler_file = os.path.join(work, "scheduler.json")
    if os.path.exists(scheduler_file):
        os.unlink(scheduler_file)
    started = []
    try:
        # Only loopback addresses: the scheduler and both workers on 127.0.0.1.
        started.append(subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--scheduler-file",
                                         scheduler_file, "--no-dashboard"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        if not wait_for(lambda: os.path.exists(scheduler_file), 30, "the scheduler writes its file"):
            return
        for name in ("w1", "w2"):
            started.append(subprocess.Popen(["dask-worker", "--scheduler-file", scheduler_file, "--host", "127.0.0.1",
                                             "--nthreads", "1", "--no-nanny", "--no-dashboard", "--name", name],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        client = Client(scheduler_file=scheduler_file, timeout=30)
        if not wait_for(lambda: len(client.scheduler_info()["workers"]) == 2, 30, "two workers join"):
            return
        cluster = os.path.join(work, "cluster")
        run = subprocess.Popen([PYTHON, FLEET, EXAMPLE, "--out", cluster, "--vphone", vphone, "--phones", phones,
                                "--no-pictures", "--scheduler-file", scheduler_file, "--shard-size", "2"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        # The fleet hands the scheduler all its shards at once and lets each
        # go once it has its rows: a few shards are done once all were there
        # and a few have gone.
        shards = int(phones) // 2
        seen = []

        def shards_done():
            seen.append(client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)))
            return max(seen) == shards and 0 < seen[-1] <= shards - 3

        # In the middle of the fleet, one worker dies (it was running a shard).
        wait_for(shards_done, 30, "shards finish on the cluster")
        print("killing w1 with %d of %d shards left" % (seen[-1], shards))
        started[1].send_signal(signal.SIGKILL)
        started[1].wait()
        client.close()
        out, err = run.communicate(timeout=60)
        check(run.returncode == 0, "the fleet on the cluster ends with 0 (%s)" % err.strip()[-500:])
        check(read_rows(os.path.join(cluster, "results.csv")) == read_rows(os.path.join(local, "results.csv")),
              "the cluster's table is the local pool's")
        check("on the Dask cluster" in out, "the report says where the phones ran")
    finally:
        for p in started:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def main():
    mode, vphone, work = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    {"example": example, "dask": dask}[mode](vphone, work)
    if failures:
        print("%d checks failed" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
