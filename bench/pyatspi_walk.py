# The reference walk of the accessibility benchmark: pyatspi reads the same
# window breadth first, 900 elements at most, asking each for what the
# program's walk asks (role, name, id, states, and a field's text), and
# prints the seconds the walk took.
import sys
import time
from collections import deque

import pyatspi

pid, title = int(sys.argv[1]), sys.argv[2]
frame = None
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        frame = next((f for f in app if f is not None and f.name == title), None)
if frame is None:
    sys.exit("window not found")
start = time.perf_counter()
queue = deque([frame])
taken = 0
records = 0
while queue and taken < 900:
    e = queue.popleft()
    taken += 1
    for c in e:
        if c is None:
            break
        queue.append(c)
    role = e.getRole()
    name = e.name
    e.get_accessible_id()
    states = e.getState()
    states.contains(pyatspi.STATE_SHOWING)
    if role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY):
        e.queryText().getText(0, -1)
    if name:
        records += 1
print(time.perf_counter() - start, records)
