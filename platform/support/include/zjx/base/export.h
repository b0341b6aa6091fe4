// Marks a function or object as part of a deliverable's exported interface. Deliverables are
// built with hidden visibility and an explicit export list; a symbol on that list must also be
// marked here (JNI functions are marked by JNIEXPORT).
#ifndef ZJX_BASE_EXPORT_H
#define ZJX_BASE_EXPORT_H

#define ZJX_EXPORT __attribute__((visibility("default")))

#endif
