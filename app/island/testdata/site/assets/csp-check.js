window.ownRan = true;
try { window.evalRan = eval("true"); } catch (e) { window.evalError = e.name; }
