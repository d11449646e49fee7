// The error machinery of both halves, for the library's own entries:
// raising, entered levels, the entry boundary and calls of user callbacks.
#pragma once

#include <numlib/numlib.h>

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace numlib {

enum class Half : int { Math = NUMLIB_HALF_MATH, Stat = NUMLIB_HALF_STAT };

// The code of a half: by_half(h, NUMLIB_MATH_X, NUMLIB_STAT_X).
inline int64_t by_half(Half h, int64_t math, int64_t stat) { return h == Half::Math ? math : stat; }

// Thrown by a terminal error; ends the entry at its boundary (run_entry).
struct Terminated {};
// Thrown after a callback when the stop hook asks the call to end.
struct StopRequested {};

// Records an error of the given type on the half. Types 5, 6 and 7 reach the
// printer now; 1 to 4 when the outermost level is left. A terminal error
// (type 5) throws Terminated. The text is a printf format.
void raise(Half half, int type, int64_t code, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
[[noreturn]] void terminal(Half half, int64_t code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// A result computed in double, returned in the entry's precision T: in
// single precision a finite value past the float range is a fatal
// MATH_REAL_OUT_OF_RANGE and NaN, not an infinity passed as success.
template <class T>
T result_in_precision(Half half, const char *what, double v) {
    if (std::is_same<T, float>::value && v == v && v > -std::numeric_limits<double>::infinity() &&
        v < std::numeric_limits<double>::infinity() &&
        (v > std::numeric_limits<float>::max() || v < -std::numeric_limits<float>::max())) {
        raise(half, NUMLIB_FATAL, NUMLIB_MATH_REAL_OUT_OF_RANGE,
              "The %s %.6g lies past the single-precision range; no value is returned.", what, v);
        return std::numeric_limits<T>::quiet_NaN();
    }
    return static_cast<T>(v);
}

// Type of the error the current (or last) outermost call holds, 0 for none.
int held_type(Half half);
// Levels entered on the half (0 outside any call).
int depth(Half half);
// True when the held error is fatal or terminal (types 4, 5, 7): the entry
// frees what it allocated and hands out nothing.
bool failed(Half half);

// An integer word that must fit in 32 bits: terminal INTEGER_OUT_OF_RANGE.
int32_t int32_arg(Half half, int64_t value, const char *what);

// One entered level, left when the guard goes.
class Level {
public:
    Level(Half half, const char *name);
    ~Level();
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;

private:
    Half half_;
    bool entered_;
};

// Reports an exception that reached an entry's boundary as a terminal error
// (std::bad_alloc: OUT_OF_MEMORY).
void report_escaped(Half half, std::exception_ptr e) noexcept;

// Runs the body of an entry inside its own level; no exception leaves it.
// A terminal error, a stop request or an escaped exception returns on_fail.
// An entry ended by a stop request: at its outermost level the request is
// taken and the held error dropped; an inner level leaves the request for
// the enclosing entry.
void stopped(Half half) noexcept;

template <class R, class F>
R run_entry(Half half, const char *name, R on_fail, F &&body) noexcept {
    Level level(half, name);
    try {
        return std::forward<F>(body)();
    } catch (const Terminated &) {
    } catch (const StopRequested &) {
        stopped(half);
    } catch (...) {
        report_escaped(half, std::current_exception());
    }
    return on_fail;
}

// Defines a C entry NAME PARAMS returning R, whose option list starts after
// LAST: CALL (which may use `ap`) runs inside the entry's own level on half
// HALF (Math or Stat); a failure returns FAIL.
#define NUMLIB_VARIADIC_ENTRY_OR(HALF, R, NAME, PARAMS, LAST, FAIL, CALL)                                 \
    extern "C" R NAME PARAMS {                                                                            \
        va_list ap;                                                                                       \
        va_start(ap, LAST);                                                                               \
        R result_ =                                                                                       \
            ::numlib::run_entry(::numlib::Half::HALF, #NAME, static_cast<R>(FAIL), [&] { return CALL; }); \
        va_end(ap);                                                                                       \
        return result_;                                                                                   \
    }

// A pointer entry: a failure returns null.
#define NUMLIB_VARIADIC_ENTRY(HALF, R, NAME, PARAMS, LAST, CALL) \
    NUMLIB_VARIADIC_ENTRY_OR(HALF, R, NAME, PARAMS, LAST, nullptr, CALL)

// A real entry: a failure returns NaN.
#define NUMLIB_VARIADIC_ENTRY_NAN(HALF, R, NAME, PARAMS, LAST, CALL) \
    NUMLIB_VARIADIC_ENTRY_OR(HALF, R, NAME, PARAMS, LAST, std::numeric_limits<R>::quiet_NaN(), CALL)

template <class F>
void run_entry_void(Half half, const char *name, F &&body) noexcept {
    run_entry(half, name, 0, [&] {
        std::forward<F>(body)();
        return 0;
    });
}

// Saves both halves' depth, levels and held error and starts afresh, so an
// entry called from a user callback is an outermost call of its own; the
// destructor puts the outer call back as it was. A stop requested inside
// the scope stays requested after it.
class CallbackScope {
public:
    CallbackScope();
    ~CallbackScope();
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

private:
    bool stop_;  // the outer call's stop request
};

// Asked after every user callback, with the request of
// numlib_request_stop; true ends the running entry (StopRequested, caught at
// its boundary).
using StopCheck = bool (*)();
void set_stop_check(StopCheck check);
void check_stop();

// Every user callback goes through here. A stop requested before the call
// (and left by an inner entry) ends the entry without calling.
template <class F>
decltype(auto) call_user(F &&f) {
    check_stop();
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        {
            CallbackScope scope;
            std::forward<F>(f)();
        }
        check_stop();
    } else {
        auto result = [&] {
            CallbackScope scope;
            return std::forward<F>(f)();
        }();
        check_stop();
        return result;
    }
}

}  // namespace numlib
