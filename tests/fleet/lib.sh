# Sourced by the fleet tests, after what tests/e2e/lib.sh gives: the build
# directory ($2), the playbook's folder and an Ansible of the test's own
# (its configuration from the repository, its scratch files in the test's
# work directory, no colours in what the checks read).
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
BUILD=$(readlink -f "$2")
FLEET=$E2E_REPO/fleet
export ANSIBLE_CONFIG=$FLEET/ansible.cfg ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0
export ANSIBLE_LOCAL_TEMP=$E2E_WORK/ansible-local ANSIBLE_HOME=$E2E_WORK/ansible-home
work=$E2E_WORK
