"""Once its filter is installed, a run is confined: every thread of it runs
under a seccomp filter with no_new_privs, and the capture goes on as
before."""

import os
import signal

from harness import parse_stream, send_udp, wait_packets


def status_fields(path, keys):
    with open(path) as f:
        fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
    return {k: fields.get(k) for k in keys}


def test_capture_runs_under_a_seccomp_filter_in_every_thread(pktgrab, udp):
    """While capturing, /proc shows mode 2 (filter) and no_new_privs for the
    process and each of its threads, the signal watcher included; packets
    are still captured and the run still stops cleanly."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing()
    # The handlers are in place a moment before the watcher thread starts.
    run.wait_for(lambda: len(os.listdir(f"/proc/{run.pid}/task")) >= 2, "the signal watcher")
    tasks = os.listdir(f"/proc/{run.pid}/task")
    for task in tasks:
        fields = status_fields(f"/proc/{run.pid}/task/{task}/status",
                               ("Seccomp", "Seccomp_filters", "NoNewPrivs"))
        assert fields == {"Seccomp": "2", "Seccomp_filters": "1", "NoNewPrivs": "1"}, task

    send_udp(udp.port, [b"confined"])
    wait_packets(run, lambda ps: any(p.payload == b"confined" for p in ps), "the datagram")
    res = run.stop(signal.SIGTERM)
    assert res.rc == 0
    assert res.messages()[-2:] == ["signal: terminated", "exiting"]
    assert [p.payload for p in parse_stream(res.out).packets() if p.payload] == [b"confined"]
