// What a program that links the camera entities calls once at start-up, before it creates a
// HAL object: the entities the HAL core reaches through bound records rather than through the
// registry section (today the events thread) are bound into the core.
#pragma once

// Binds the entities' records into the HAL core; calling it again changes nothing.
void hal_entities_bind();
