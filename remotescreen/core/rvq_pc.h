// The PC role of the core: the PC's requests (commands 0 to 13) turned into packets for the
// phone, and the phone's packets (screen, files, context records, answers) turned into events.
// Everything here runs on the command task.
#pragma once

#include <cstdint>

// The settings block of a PC-role connection: the password's UTF-8 bytes, at most 32 of them,
// the rest of the 32-byte field zero; the other 80 bytes are not read.
constexpr int32_t RVQ_PC_PASSWORD_BYTES = 32;

// Handles a PC request (commands 0 to 13) in the PC role.
void rvq_pc_command(int32_t command, const void* payload);
// Frees the blocks a PC request carries, when it is dropped (the phone has no handler for it,
// or the core stops before it ran).
void rvq_pc_release_command(int32_t command, const void* payload);

// Session steps of the PC role, called by the transport event handler and the timer command.
void rvq_pc_connected(int32_t type);
void rvq_pc_timer(const void* payload);
void rvq_pc_disconnected();

// One whole packet from the phone.
void rvq_pc_handle_packet(const uint8_t* packet, int32_t length);
