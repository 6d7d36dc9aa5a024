/*
 * Exception types keep their message in an owned string, so what() stays valid as long as the
 * exception lives. runtime_exception takes any text, while invalid_param_exception always carries
 * one fixed text.
 */
#pragma once
#include <exception>
#include <string>

namespace cpplib::cpp_exception {

class CppExceptionBase : public std::exception {
public:
    explicit CppExceptionBase(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

class runtime_exception : public CppExceptionBase {
public:
    using CppExceptionBase::CppExceptionBase;
};

class invalid_param_exception : public CppExceptionBase {
public:
    invalid_param_exception() : CppExceptionBase("Invalid parameter exception") {}
};

} // namespace cpplib::cpp_exception
