"""Session set-up of the fault suite: the black-box suite's harness and
fixtures (root, a private network namespace with lo up, PKTGRAB_BIN),
shared by import rather than copied.

Run with: PKTGRAB_BIN=<build>/pktgrab/pktgrab unshare -n -- sh -c
  'ip link set lo up && exec /usr/bin/python3 -m pytest tests/faults'
"""

import importlib.util
import os
import sys

_BLACKBOX = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "blackbox")
if _BLACKBOX not in sys.path:
    sys.path.insert(0, _BLACKBOX)

_spec = importlib.util.spec_from_file_location(
    "blackbox_conftest", os.path.join(_BLACKBOX, "conftest.py"))
_blackbox = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_blackbox)

pktgrab_bin = _blackbox.pktgrab_bin
deploy = _blackbox.deploy
pktgrab = _blackbox.pktgrab
udp = _blackbox.udp
