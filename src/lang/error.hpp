// ScriptPosition and ScriptEvalError: every failure of compiling or running a
// script, with its kind, its texts and where it happened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lang/value.hpp"

namespace marrowvine::lang {

struct ScriptPosition {
    uint16_t line = 0;    // 1-based; 0 = no position
    uint16_t column = 0;  // 1-based, in Unicode scalar values

    static ScriptPosition none() { return {}; }
    static ScriptPosition at(uint32_t line, uint32_t column);
    bool is_none() const { return line == 0; }
    std::string to_string() const;  // "line L, position C"
    bool operator==(const ScriptPosition&) const = default;
};

enum class ErrorKind : uint8_t {
    Parse,
    VariableNotFound,
    FunctionNotFound,
    InFunctionCall,
    InModule,
    DataTypeMismatch,
    OutputTypeMismatch,
    IndexingType,
    ArrayIndexOutOfBounds,
    StringIndexOutOfBounds,
    PropertyNotFound,
    AssignmentToConstant,
    Arithmetic,
    TooManyOperations,
    StackOverflow,
    DataTooLarge,
    VariableInUse,
    Runtime,
    Termination,
};

class ScriptEvalError {
public:
    ScriptEvalError() = default;
    ScriptEvalError(const ScriptEvalError& o);
    ScriptEvalError(ScriptEvalError&&) noexcept;
    ScriptEvalError& operator=(const ScriptEvalError& o);
    ScriptEvalError& operator=(ScriptEvalError&&) noexcept;
    // Out of line with the moves: inline, the value's destruction is instantiated in every includer.
    ~ScriptEvalError();

    static ScriptEvalError parse(std::string detail, ScriptPosition pos = {});
    static ScriptEvalError variable_not_found(std::string name, ScriptPosition pos = {});
    static ScriptEvalError function_not_found(std::string signature, ScriptPosition pos = {});
    static ScriptEvalError in_function_call(std::string name, std::string source, ScriptEvalError inner,
                                            ScriptPosition pos = {});
    static ScriptEvalError in_module(std::string name, ScriptEvalError inner, ScriptPosition pos = {});
    static ScriptEvalError data_type_mismatch(std::string found, std::string expected, ScriptPosition pos = {});
    static ScriptEvalError output_type_mismatch(std::string found, std::string expected, ScriptPosition pos = {});
    static ScriptEvalError indexing_type(std::string type, ScriptPosition pos = {});
    static ScriptEvalError array_index_out_of_bounds(int64_t index, int64_t len, ScriptPosition pos = {});
    static ScriptEvalError string_index_out_of_bounds(int64_t index, int64_t len, ScriptPosition pos = {});
    static ScriptEvalError property_not_found(std::string name, ScriptPosition pos = {});
    static ScriptEvalError assignment_to_constant(std::string name, ScriptPosition pos = {});
    static ScriptEvalError arithmetic(std::string detail, ScriptPosition pos = {});
    static ScriptEvalError too_many_operations(ScriptPosition pos = {});
    static ScriptEvalError stack_overflow(ScriptPosition pos = {});
    static ScriptEvalError data_too_large(std::string what, ScriptPosition pos = {});
    static ScriptEvalError variable_in_use(std::string name, ScriptPosition pos = {});
    static ScriptEvalError runtime(ScriptValue value, ScriptPosition pos = {});
    static ScriptEvalError runtime(std::string message, ScriptPosition pos = {});
    static ScriptEvalError termination(ScriptValue value, ScriptPosition pos = {});

    ErrorKind kind() const { return kind_; }
    ScriptPosition position() const { return pos_; }
    void set_position(ScriptPosition pos) { pos_ = pos; }
    // The main text of the kind: the detail, the name, the signature, the found type, ...
    const std::string& text1() const { return text1_; }
    // The second text: the expected type, the wrapper's source.
    const std::string& text2() const { return text2_; }
    void set_text1(std::string t) { text1_ = std::move(t); }
    void set_text2(std::string t) { text2_ = std::move(t); }
    int64_t index() const { return index_; }
    int64_t length() const { return length_; }
    const ScriptValue& value() const { return value_; }
    // The wrapped error of InFunctionCall and InModule.
    const ScriptEvalError* inner() const { return inner_.get(); }
    void set_inner(ScriptEvalError inner);
    // The innermost error through function-call and module wrappers.
    const ScriptEvalError& innermost() const;

    // The message; with_position appends " (line L, position C)" to every kind
    // but runtime and termination.
    std::string text(bool with_position = true) const;

private:
    static ScriptEvalError make(ErrorKind kind, std::string text1, std::string text2, ScriptPosition pos);

    ErrorKind kind_ = ErrorKind::Runtime;
    ScriptPosition pos_;
    std::string text1_, text2_;
    int64_t index_ = 0, length_ = 0;
    ScriptValue value_;
    std::unique_ptr<ScriptEvalError> inner_;
};

}  // namespace marrowvine::lang
