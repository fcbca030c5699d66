#pragma once

#include <utility>

namespace LumivexFeature {

// Stores a new value and emits the field's change signal only when it differs
// from the old one. The comparison is the type's own inequality, so a float
// NaN always counts as a change.
template <class Object, class T, class U>
bool assignNotifying(Object* object, T& field, U&& value, void (Object::*changed)())
{
    const bool differs = field != value;
    field = std::forward<U>(value);
    if (differs) {
        (object->*changed)();
    }
    return differs;
}

} // namespace LumivexFeature
