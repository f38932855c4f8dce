# A connection for trying the fleet playbook without real hosts: each
# inventory host is a sandboxed sample host on this machine, made by the
# project's tests/sandbox/run (private mount, pid and network namespaces,
# tmpfs /tmp, overlays on /etc, /var and /usr, fake service tools). Every
# command Ansible runs for the host, and every file it puts or fetches,
# goes through nsenter into that host's namespaces; nothing is ever run on
# this machine itself, so the collector cannot reach the real services.
#
# Ansible opens and closes a connection for every task, while a host must
# keep its /tmp from the task that runs the collector to the one that
# fetches the bundle. So the first task for a host starts a long-lived
# sandbox ("keeper") whose state directory names it, later tasks find it
# there, and a watchdog ends it once the ansible-playbook process is gone.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = '''
    name: grindle_sandbox
    short_description: run each host's tasks inside a sandbox on this machine
    description:
      - Starts one tests/sandbox/run sandbox per inventory host and runs every
        command of the host inside its namespaces with nsenter. For tests and
        trials of the fleet playbook; needs root.
    author: Grindleprobe developers
    extends_documentation_fragment:
      - connection_pipelining
    options:
      state_dir:
        description:
          - The host's sandbox state directory (its /var/sandbox inside).
            Defaults to /var/tmp/grindle-fleet.<pid of ansible-playbook>/<host>.
        vars:
          - name: grindle_sandbox_state_dir
      sandbox_run:
        description: Path of the project's tests/sandbox/run.
        vars:
          - name: grindle_sandbox_run
      start_timeout:
        description: Seconds to wait for a new sandbox to be ready.
        default: 60
        vars:
          - name: grindle_sandbox_start_timeout
'''

import fcntl
import os
import re
import subprocess
import time

from ansible.errors import AnsibleConnectionFailure, AnsibleError, AnsibleFileNotFound
from ansible.module_utils._text import to_bytes, to_native
from ansible.plugins.connection import ConnectionBase
from ansible.utils.display import Display

display = Display()

_REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))

# Runs inside the sandbox as its last step: hide the real /root behind a
# tmpfs (Ansible's temporary files go to ~/.ansible), say "ready", and wait
# for the stop file.
_KEEPER = ('mount -t tmpfs -o mode=0700 sandbox-root /root && '
           'touch /var/sandbox/ready && '
           'until [ -e /var/sandbox/stop ]; do sleep 0.2; done')

# Outside: stops the sandbox once the controller process ($1) has gone;
# with "cleanup" ($3), then removes the state directory ($2) made for it.
_WATCHDOG = ('while kill -0 "$1" 2>/dev/null && [ ! -e "$2/stop" ]; do sleep 0.5; done; '
             'touch "$2/stop"; '
             '[ "$3" = cleanup ] || exit 0; '
             'i=0; while [ ! -e "$2/exit-status" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; '
             'sleep 0.2; rm -rf -- "$2"; rmdir -- "${2%/*}" 2>/dev/null; exit 0')


def _children(pid):
    try:
        with open('/proc/%d/task/%d/children' % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except (IOError, OSError, ValueError):
        pass
    # Kernels without the children file: look for processes whose parent it is.
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                if int(fields[1]) == pid:
                    found.append(int(entry))
            except (IOError, OSError, IndexError, ValueError):
                pass
    return found


class Connection(ConnectionBase):
    transport = 'grindle_sandbox'
    has_pipelining = True

    def __init__(self, *args, **kwargs):
        super(Connection, self).__init__(*args, **kwargs)
        self._init_pid = None
        self._state = None
        self._cleanup = False

    def _state_dir(self):
        """The host's state directory, and whether it is ours to remove."""
        state = self.get_option('state_dir')
        if state:
            return os.path.abspath(state), False
        # A host name becomes one plain directory name, never a path.
        name = re.sub(r'[^A-Za-z0-9_.-]', '_', self._play_context.remote_addr).lstrip('.') or '_'
        return os.path.join('/var/tmp/grindle-fleet.%d' % os.getppid(), name), True

    def _connect(self):
        if self._connected:
            return self
        if os.geteuid() != 0:
            raise AnsibleConnectionFailure('grindle_sandbox: the sandbox needs root')
        self._state, self._cleanup = self._state_dir()
        os.makedirs(self._state, exist_ok=True)
        with open(os.path.join(self._state, '.lock'), 'w') as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self._init_pid = self._running_sandbox() or self._start_sandbox()
        display.vvv(u'SANDBOX %s (pid %d)' % (self._state, self._init_pid),
                    host=self._play_context.remote_addr)
        self._connected = True
        return self

    def _running_sandbox(self):
        """The sandbox's init process, when this host's sandbox is up."""
        try:
            with open(os.path.join(self._state, 'init.pid')) as f:
                pid = int(f.read())
        except (IOError, OSError, ValueError):
            return None
        if os.path.exists(os.path.join(self._state, 'stop')):
            return None
        # The pid may have been reused: it must still be the init of the
        # sandbox made for this very state directory.
        try:
            with open('/proc/%d/environ' % pid, 'rb') as f:
                if b'SANDBOX_STATE=' + to_bytes(self._state) not in f.read().split(b'\0'):
                    return None
        except (IOError, OSError):
            return None
        return pid

    def _start_sandbox(self):
        for name in ('ready', 'stop', 'init.pid', 'exit-status'):
            try:
                os.unlink(os.path.join(self._state, name))
            except OSError:
                pass
        run = self.get_option('sandbox_run') or os.path.join(_REPO, 'tests', 'sandbox', 'run')
        log = open(os.path.join(self._state, 'sandbox.log'), 'ab')
        proc = subprocess.Popen([run, '--state', self._state, '--', 'sh', '-c', _KEEPER],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True, close_fds=True)
        subprocess.Popen(['sh', '-c', _WATCHDOG, 'watchdog', str(os.getppid()), self._state,
                          'cleanup' if self._cleanup else 'keep'],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True, close_fds=True)
        deadline = time.time() + float(self.get_option('start_timeout'))
        while not os.path.exists(os.path.join(self._state, 'ready')):
            if proc.poll() is not None or time.time() > deadline:
                open(os.path.join(self._state, 'stop'), 'w').close()
                raise AnsibleConnectionFailure(
                    'grindle_sandbox: the sandbox did not start; see %s/sandbox.log' % self._state)
            time.sleep(0.1)
        # run execs unshare, whose only child is the namespaces' init.
        init = _children(proc.pid)
        if len(init) != 1:
            open(os.path.join(self._state, 'stop'), 'w').close()
            raise AnsibleConnectionFailure('grindle_sandbox: cannot find the sandbox of %s' % self._state)
        with open(os.path.join(self._state, 'init.pid'), 'w') as f:
            f.write('%d\n' % init[0])
        return init[0]

    def _inside(self, argv):
        return ['nsenter', '--target', str(self._init_pid), '--mount', '--pid', '--net',
                '--'] + argv

    def exec_command(self, cmd, in_data=None, sudoable=True):
        super(Connection, self).exec_command(cmd, in_data=in_data, sudoable=sudoable)
        display.vvv(u'EXEC (sandboxed) %s' % to_native(cmd), host=self._play_context.remote_addr)
        p = subprocess.Popen(self._inside(['/bin/sh', '-c', to_bytes(cmd)]),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd='/')
        stdout, stderr = p.communicate(in_data)
        return p.returncode, stdout, stderr

    def put_file(self, in_path, out_path):
        super(Connection, self).put_file(in_path, out_path)
        display.vvv(u'PUT %s TO %s' % (in_path, out_path), host=self._play_context.remote_addr)
        if not os.path.exists(to_bytes(in_path)):
            raise AnsibleFileNotFound('file or module does not exist: %s' % to_native(in_path))
        with open(to_bytes(in_path), 'rb') as src:
            p = subprocess.Popen(self._inside(['/bin/sh', '-c', 'cat > "$1"', 'put', out_path]),
                                 stdin=src, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 cwd='/')
            _, stderr = p.communicate()
        if p.returncode != 0:
            raise AnsibleError('failed to put %s to %s: %s' % (in_path, out_path, to_native(stderr)))

    def fetch_file(self, in_path, out_path):
        super(Connection, self).fetch_file(in_path, out_path)
        display.vvv(u'FETCH %s TO %s' % (in_path, out_path), host=self._play_context.remote_addr)
        with open(to_bytes(out_path), 'wb') as dest:
            p = subprocess.Popen(self._inside(['cat', '--', in_path]), stdin=subprocess.DEVNULL,
                                 stdout=dest, stderr=subprocess.PIPE, cwd='/')
            _, stderr = p.communicate()
        if p.returncode != 0:
            raise AnsibleError('failed to fetch %s: %s' % (in_path, to_native(stderr)))

    def close(self):
        # The sandbox outlives the task; the watchdog ends it.
        self._connected = False
