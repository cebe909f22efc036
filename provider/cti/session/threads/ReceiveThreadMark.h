#pragma once
// Which thread is a session's receive thread: what runs there must never
// wait for a CTI answer, which only that thread would read.
namespace halvo::cti {

bool OnReceiveThread();
// Marks the calling thread for the rest of its life.
void MarkReceiveThread();

}  // namespace halvo::cti
