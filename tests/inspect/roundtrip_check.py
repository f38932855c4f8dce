"""Compares what grindle-inspect parsed from a bundle collected on the
sample host with what the fixture holds, and re-renders some reports from
the facts to show the parsers are exact inverses of the writers.

usage: roundtrip_check.py FACTS.json BUNDLE_DIR FIXTURE_HOST_DIR FAKE_CONTROL_TOOL
Prints one "ok"/"FAIL" line per check; exits 1 when any failed."""
import hashlib
import json
import os
import re
import sys

doc = json.load(open(sys.argv[1]))
bundle, fixture, fake = sys.argv[2], sys.argv[3], sys.argv[4]
failed = 0


def check(what, ok, detail=""):
    global failed
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else ": " + detail))
    failed += 0 if ok else 1


def report(name):
    with open(os.path.join(bundle, name), "rb") as f:
        return f.read().decode("utf-8", "replace")


def after_header(text):
    return text.split("\n", 2)[2]


host = doc["hosts"][0]
facts = host["facts"]

# The daemon's seven answers, as the fake control tool prints them.
answers = dict(re.findall(r'^\s*(--\w+)\) echo "([^"]*)"', open(fake).read(), re.M))
want = {"version": "--GetDaemonVersion", "time": "--GetDaemonTimeStamp", "licenseStatus": "--GetDaemonLicenseStatus",
        "licenseSource": "--GetDaemonLicenseSource", "computerId": "--GetDaemonCompID", "pid": "--GetDaemonPID"}
for key, option in want.items():
    check("answer " + key, facts["daemon"][key] == answers[option], repr(facts["daemon"][key]))
check("usage answer keeps its stderr line",
      facts["daemon"]["licenseUsage"] == "Seats in use: 3 of 25\nwarning: usage report is cached")
check("unit stopped then started", facts["unit"] == {"before": "inactive", "after": "active", "final": "active"},
      json.dumps(facts["unit"]))

release = open(os.path.join(fixture, "etc/redhat-release")).read()
check("release text", facts["webpage"]["release"] == release)
check("distribution", facts["distribution"] == release.splitlines()[0].strip())
check("kernel", facts["kernel"] == os.uname().release, facts["kernel"])
check("host", host["host"] == os.uname().nodename, str(host["host"]))

scripts = facts["network"]["ifcfg"]
check("ifcfg scripts found", len(scripts) >= 4, str(len(scripts)))
for s in scripts:
    with open(os.path.join(fixture, s["path"].lstrip("/")), "rb") as f:
        check("ifcfg " + s["path"], s["text"] == f.read().decode("utf-8", "replace"))
with open(os.path.join(fixture, "etc/udev/rules.d/70-persistent-net.rules")) as f:
    check("udev rules", facts["network"]["udevRules"] == f.read())

# Licence copies: every file under license/ is copied or failed.
in_bundle = sorted(os.listdir(os.path.join(bundle, "license")))
check("licences copied + failed = license/",
      sorted(facts["licences"]["copied"] + facts["licences"]["failed"]) == in_bundle)
check("failed licence", facts["licences"]["failed"] == ["failing.lic"], str(facts["licences"]["failed"]))
# license.json: every copy made whole, with its original's size, SHA-256
# and terms (the fixture's files; the setup adds a few more).
originals = {o["name"]: o for o in facts["licences"]["originals"]}
check("licence originals = licences copied", sorted(originals) == sorted(facts["licences"]["copied"]),
      str(sorted(originals)))
for name, o in sorted(originals.items()):
    path = os.path.join(fixture, "etc/quorbelin", name)
    if not os.path.isfile(path):
        continue
    data = open(path, "rb").read()
    check("licence original " + name, o["size"] == len(data) and o["sha256"] == hashlib.sha256(data).hexdigest(),
          str(o))
check("server.lic's terms", originals.get("server.lic", {}).get("terms") ==
      [{"line": 1, "expiry": "31-dec-2027", "seats": "25"}], str(originals.get("server.lic")))

# The listing of /etc/quorbelin: every fixture file with its size.
listed = {f["path"]: f for f in facts["daemonInfo"]["files"]}
root = os.path.join(fixture, "etc/quorbelin")
for d, _, names in os.walk(root):
    for n in names:
        p = os.path.join(d, n)
        path = "/etc/quorbelin" + p[len(root):]
        entry = listed.get(path)
        # A link is listed as itself: its own size, and its target.
        if os.path.islink(p):
            check("listed link " + path, entry is not None and entry["size"] == os.lstat(p).st_size
                  and entry.get("linkTarget") == os.readlink(p), str(entry))
            continue
        check("listed " + path, entry is not None and entry["size"] == os.path.getsize(p), str(entry))

# PID files: the fixture's regular files whose name ends with "pid" (the
# first "pid" in the name ends it).
run = os.path.join(fixture, "var/run")
expect = sorted(n for n in os.listdir(run) if os.path.isfile(os.path.join(run, n)) and not os.path.islink(os.path.join(run, n)) and n.find("pid") == len(n) - 3)
got = [f["name"] for f in facts["pidFiles"]["files"] if f["name"] in expect]
check("pid files", got == expect, f"{got} vs {expect}")

# System-log matches: the fixture log's lines that hold "Halver", whole.
data = open(os.path.join(fixture, "var/log/messages"), "rb").read()
pieces = data.splitlines(keepends=True)
matches = b"".join(p for p in pieces if b"Halver" in p).decode("utf-8", "replace")
check("syslog matches", "\n".join(m["text"] for m in facts["syslog"]["matches"]) == matches.rstrip("\n"))

# Exact inverses: reports written again from the facts.
disk = "Free space available for selected directories:\n\n" + "".join(
    f'{d["dir"]}:\t{d["free"]} bytes\n' if d["free"] is not None else f'error stat-ing {d["dir"]}, continuing...\n'
    for d in facts["diskSpace"]["dirs"]) + "\n"
check("diskspace.txt from facts", disk == after_header(report("diskspace.txt")))
conn = "".join(f'connection to port {t["port"]:3d} of {t["endpoint"]:>16s} {"success" if t["success"] else "failure"}\n'
               for t in facts["network"]["connectionTests"])
check("connection tests from facts", "connection tests:\n\n" + conn in report("network.txt"))
procs = report("proclist.txt")
lines = [("UID: " + p["user"] + "\t" if p["user"] is not None else "") + "PID: " + p["pid"] + "\tCMD: " + p["cmd"]
         for p in facts["processes"]["processes"]]
body = [l for l in procs.split("\n") if l.startswith(("UID: ", "PID: "))]
check("proclist.txt from facts", lines == body, f"{lines} vs {body}")

ids = {f["id"] for f in host["findings"]}
check("clock skew found", "clock-skew" in ids)
check("failed licence copy found", "licence-files-missing" in ids and "collection-incomplete" in ids)
check("daemon is running", "daemon-not-running" not in ids and "daemon-did-not-restart" not in ids)
sys.exit(1 if failed else 0)
