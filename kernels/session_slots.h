#pragma once
// Per-session slots the common routines keep in the host record that also
// holds the step's procedure-context slot (task record +72, then +80): the
// message pool of the message-text routines at +216 and the title record of
// the matrix printer at +224.
namespace kestrel {

void** MessagePoolSlot();
void** TitleRecordSlot();

}  // namespace kestrel
