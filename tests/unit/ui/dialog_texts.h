#pragma once
// The dialog's message boxes, as the user reads them.

inline constexpr const char* kSuccess = "Success Download!";
inline constexpr const char* kFailure = "Fail Download!";
inline constexpr const char* kOpenFailed = "File Open Failed";
inline constexpr const char* kNotCorrect = "It is not correct file.";
