#pragma once

// The boundary of every exported function and member: nothing thrown inside
// the library (std::bad_alloc above all) reaches a caller, who may be C. The
// body releases what it took through its own owners as the exception passes;
// the guard turns the exception into the operation's failure result.
template <typename Result, typename Body>
Result NoThrow(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <typename Body>
void NoThrow(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}
