"""Session set-up of the fault suite: the fixtures it shares with the
black-box suite (root, a private network namespace with lo up, PKTGRAB_BIN,
a deployed copy of the executable), from tests/support.

Run with: PKTGRAB_BIN=<build>/pktgrab/pktgrab unshare -n -- sh -c
  'ip link set lo up && exec /usr/bin/python3 -m pytest tests/faults'
"""

# Imported into this module so that pytest finds them for this suite.
from deployment_fixtures import deploy, pktgrab, pktgrab_bin, udp  # noqa: F401
