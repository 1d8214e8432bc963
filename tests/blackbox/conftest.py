"""Session set-up of the black-box suite: the fixtures it shares with the
fault suite (root, a private network namespace with lo up, PKTGRAB_BIN, a
deployed copy of the executable), from tests/support.

Run with: PKTGRAB_BIN=<build>/pktgrab/pktgrab unshare -n -- sh -c
  'ip link set lo up && exec /usr/bin/python3 -m pytest tests/blackbox'
"""

# Imported into this module so that pytest finds them for this suite.
from deployment_fixtures import deploy, pktgrab, pktgrab_bin, udp  # noqa: F401
