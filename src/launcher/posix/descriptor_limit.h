#pragma once

// In the caller, before a start: the highest descriptor number that the
// hard limit allows, which bounds the child's sweep where it has no listing
// of its table.
int HighestPossibleDescriptor();
