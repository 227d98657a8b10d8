#pragma once

#include <string>
#include <vector>

#include "body_text.h"

// A script of timed bodies for the development server to send: one line
// each, "DELAY BODY", DELAY in milliseconds after the previous body (the first
// after the key message), BODY as the tools write bodies (text, or hex:...).
// Blank lines and lines starting with '#' are skipped.
struct SScriptStep {
    int delayMs;
    Bytes body;
};

// False with "FILE:LINE: reason" in *error.
bool ReadServerScript(const std::string& path, std::vector<SScriptStep>* steps, std::string* error);
