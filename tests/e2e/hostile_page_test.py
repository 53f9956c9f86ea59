"""End-to-end test of what a hostile page or a dying web view can do to the
real application (Xvfb, JACK's dummy backend, the scenario page on the
loopback address):

1. raw messages no page should send (nested 100,000 deep, not JSON, lone
   surrogates, wrong types, 64 MB) leave the application up and answering;
2. the caller key read by a foreign top-level page, replayed later from a
   foreign frame inside the client page, starts nothing, and a foreign page
   calling while a navigation to the client page is pending is refused;
3. killing the web view's helper process, and separately WebKit's web process,
   brings the client page back within seconds with the take unchanged, and the
   application stays idle meanwhile; with its helper stopped (SIGSTOP) the
   application still quits on SIGTERM and leaves no process behind."""
import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from bridge_test import Harness  # noqa: E402
from quit_signal_test import HELPER_FLAG, family, still_running  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def reports(harness, scenario):
    if not os.path.exists(harness.reports):
        return []
    with open(harness.reports) as f:
        found = [json.loads(line) for line in f]
    errors = [r for r in found if r["scenario"] == "error"]
    assert not errors, errors
    return [r["results"] for r in found if r["scenario"] == scenario]


def wait_until(what, condition, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise TimeoutError(what)


def family_with(app, marker):
    """The processes of the application's family whose command line holds marker."""
    return [p for p, (_, _, _, command) in family(app.pid).items() if p != app.pid and marker in command]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def check_messages(harness, app):
    harness.go("hostile:messages")
    results = harness.wait_for_report("messages", timeout=240)
    assert app.poll() is None, "the application died"
    unanswered = {name: answer for name, answer in results.items() if answer != "1.1.0"}
    assert not unanswered, unanswered
    print(f"{len(results)} hostile messages: the application answered the next call after each")


def check_replay(harness, app):
    harness.go("hostile:replay")
    stolen = wait_until("no key was read by the foreign page", lambda: reports(harness, "stolen"), 60)[0]
    assert len(stolen["key"]) >= 16, stolen
    with open(os.path.join(harness.page_root, "stolen.txt"), "w") as f:
        f.write(stolen["key"])
    results = harness.wait_for_report("replay", timeout=60)
    assert results["frameReport"].startswith("sent with a key of"), results
    assert results == {"before": "false", "frameReport": results["frameReport"],
                       "isRecording": "false", "stillAnswers": "1.1.0"}, results
    print(f"a replayed key ({len(stolen['key'])} characters) started nothing")


def check_pending_navigation(harness, app):
    harness.go("hostile:pending")
    results = harness.wait_for_report("pending", timeout=60)
    # About 30 calls were made; those answered before the client page arrived must be
    # refusals, and none of the others may have started a recording either.
    answers = [r["answer"] for r in reports(harness, "pendingCall")]
    assert answers and set(answers) == {"error_forbidden_origin"}, answers
    assert results == {"isRecording": "false"}, results
    print(f"calls from a foreign page during a pending navigation to the client page: {len(answers)} answered, "
          "all refused, none started a recording")


def check_restarts(harness, app):
    harness.go("hostile:record")
    first = harness.wait_for_report("recorded", timeout=60)
    assert float(first["length"]) >= 1.0 and first["isRecording"] == "false", first
    harness.go("hostile:alive")
    wait_until("no report from the page", lambda: reports(harness, "alive"), 60)

    def helper():
        return family_with(app, HELPER_FLAG)

    def web_process():
        return family_with(app, "WebKitWebProcess")

    for name, victims in (("the web view's helper process", helper), ("WebKit's web process", web_process)):
        processes = victims()
        assert processes, f"no {name} found"
        loads_before = {r["load"] for r in reports(harness, "alive")}
        cpu_before, started = cpu_seconds(app.pid), time.time()
        for pid in processes:
            os.kill(pid, 9)
        back = wait_until(f"the page did not come back after killing {name}",
                          lambda: [r for r in reports(harness, "alive") if r["load"] not in loads_before], 30)[0]
        seconds = time.time() - started
        cpu = (cpu_seconds(app.pid) - cpu_before) / seconds
        assert app.poll() is None, "the application died"
        assert back["length"] == first["length"] and back["isRecording"] == "false", (first, back)
        assert cpu < 0.5, f"the application used {cpu:.0%} of a core while the page came back"
        print(f"killed {name}: page back after {seconds:.1f} s, take unchanged ({back['length']} s), "
              f"application at {cpu:.0%} of a core meanwhile")


def check_quit_with_stopped_helper(harness, app):
    """A helper that has stopped answering must not hang the application's quitting."""
    helpers = family_with(app, HELPER_FLAG)
    assert helpers, "no helper process found"
    everything = list(family(app.pid))
    for pid in helpers:
        os.kill(pid, 19)  # SIGSTOP
    started = time.time()
    os.kill(app.pid, 15)
    status = app.wait(timeout=30)
    seconds = time.time() - started
    try:
        wait_until("processes left behind", lambda: not still_running(everything), 10)
    except TimeoutError:
        pass
    left = still_running(everything)
    assert status == 0, status
    assert not left, [command for (_, _, _, command) in left.values()]
    print(f"with its helper stopped, the application quit in {seconds:.1f} s and left no process behind")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--tone", required=True)
    args = parser.parse_args()

    harness = Harness(args.app, args.tone)
    try:
        harness.start_server()
        harness.start_jack()
        app = harness.start_app("qtp-tone")
        time.sleep(3)  # the device opens and the page loads
        check_messages(harness, app)
        check_replay(harness, app)
        check_pending_navigation(harness, app)
        check_restarts(harness, app)
        check_quit_with_stopped_helper(harness, app)
        print("hostile page test passed")
    finally:
        harness.close()


if __name__ == "__main__":
    main()
