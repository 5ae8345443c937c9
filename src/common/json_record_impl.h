#pragma once
// Template implementation of the record readers and writers declared in common/json.h.
// (Filled in by the JSON module.)
