// Private to the 3D extension: how its classes enter their packages.
#pragma once

#include "HNScript.h"

namespace vz3d {

constexpr int kNoSlot = -1;

// An integer constant of a class, a variable of its class function with flags 0.
struct ClassConstant {
    const char* name;
    int32_t value;
};

// Builds the class function (instances of `ops`, the constructor `entry`, the methods and
// properties on its prototype with flags 3), stores it in the package under its name with
// flags 7 and keeps its prototype in the machine's slot (kNoSlot for none). Answers the class's
// prototype (held by the class function), or null when the function could not be made.
HNObject* addClass(HNObject* package, const char* name, HNNativeEntry entry, const HNObjectOps* ops,
    const HNClassMethod* methods, const HNClassProperty* properties, int slot,
    const ClassConstant* constants = nullptr);

// A subclass's prototype inherits from its base's: the sub prototype's __proto__ becomes the
// base prototype (one reference taken). Nothing when either is missing.
void inherit(HNObject* subPrototype, HNObject* basePrototype);

// The math classes of the "geom" sub-package, in their order.
void addGeomClasses(HNObject* geom);

} // namespace vz3d
