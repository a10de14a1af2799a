// libkocmp.so is the subsystem libraries linked whole; this unit only anchors the target.
