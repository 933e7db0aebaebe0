#pragma once

// Makes the console endpoint anew. The endpoint arrives with the console
// work; until then the agent runs without one.
void ConsoleCreate();
