#include "launcher-core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zolvantia::core {
namespace {

TEST(CoreError, EachKindHasItsPlayerText) {
    struct Case {
        CoreError error;
        std::string text;
    };
    const Case cases[] = {
        {CoreError::invalid("Слишком большая сборка"), "Слишком большая сборка"},
        {CoreError::network("HTTP 404", 404), "Сервер не ответил или соединение прервано"},
        {CoreError::network("connection refused"), "Сервер не ответил или соединение прервано"},
        {CoreError::network("timed out"), "Сервер не ответил или соединение прервано"},
        {CoreError::json("expected `,` at line 1 column 5"), "Неверный формат данных сервера"},
        {CoreError::io_os(EIO), "Ошибка файлов установки: Input/output error (os error 5)"},
        {CoreError::io_text("lock held"), "Ошибка файлов установки: lock held"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.text) << c.error.debug();
        EXPECT_EQ(error_message(c.error), c.text);
    }
}

TEST(CoreError, NetworkWordingReplacesOnlyNetworkFailures) {
    const std::string words = "Не удалось получить каталог сборок. Файловый сервис недоступен";
    EXPECT_EQ(error_message(with_network_wording(CoreError::network("reset", 503), words)),
              words + ". Проверь интернет и нажми «Повторить запуск».");

    // Other kinds keep their own text, without the retry suffix and without a second wrap.
    const auto cap = CoreError::invalid("Слишком большой ответ сервера");
    EXPECT_EQ(with_network_wording(cap, words), cap);
    EXPECT_EQ(error_message(with_network_wording(CoreError::json("x"), words)),
              "Неверный формат данных сервера");
}

TEST(CoreError, DebugFormNamesTheKind) {
    EXPECT_EQ(CoreError::invalid("текст").debug(), "Invalid(\"текст\")");
    // The text is quoted with escapes, so a quotation mark or a line feed in it cannot
    // end the quote or break the diagnostic line.
    EXPECT_EQ(CoreError::invalid("a\"b").debug(), R"(Invalid("a\"b"))");
    EXPECT_EQ(CoreError::invalid("a\\b\nc").debug(), R"(Invalid("a\\b\nc"))");
    EXPECT_EQ(CoreError::network("refused", 502).http_status(), 502);
    EXPECT_FALSE(CoreError::io_os(EIO).http_status());
    EXPECT_EQ(CoreError::io_os(EIO).os_code(), EIO);
}

}  // namespace
}  // namespace zolvantia::core
