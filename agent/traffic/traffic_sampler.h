#pragma once

// Called on every quiet 2-second tick of the main loop. Sampling arrives with
// the traffic store; until then a tick does nothing.
void SampleTraffic();
