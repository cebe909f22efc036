#pragma once
// The process-wide registry of trace instances 0 to 4; instance 0 is the root.
class OVQ;
class OVQBase;

// The trace object of instance index (0 to 4); the root for any other index
// or an empty slot. Creates the root when it is missing or was destroyed.
// Null only when the root cannot be allocated.
OVQ* GetOVQInstance(int index);
// The root (instance 0), created when missing.
OVQBase* GetOVQRootInstance();
// The root when it is alive, else null: for code that runs while the
// library's static objects go and must not bring a root back.
OVQBase* FindOVQRootInstance();

namespace halvo::trace {
// Runs what the library unload does to a slot's holder: deletes its object
// and marks the slot destroyed. For tests of the unload path.
void DestroyOVQInstanceForTest(int index);
}  // namespace halvo::trace
