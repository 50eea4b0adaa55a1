#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"

namespace zolvantia::core {

// Where the authentication agent lives below the runtime folder.
inline constexpr std::string_view kAgentJarPath = "zolvantia/authlib-injector-1.2.8.jar";

inline constexpr std::string_view kAgentDamagedText = "Компонент ZOLV ID повреждён";
inline constexpr std::string_view kAgentUnverifiedText = "Компонент ZOLV ID не прошёл проверку";
inline constexpr std::string_view kAgentPathText = "Неверный путь компонента ZOLV ID";
inline constexpr std::string_view kAgentPathEqualsText =
    "Путь к папке лаунчера содержит знак «=»: Java не сможет загрузить компонент ZOLV ID. "
    "Перенеси лаунчер в папку без этого знака";

// The agent jar this build carries and the SHA-256 it must have.
struct AgentJar {
    std::string_view bytes;
    std::string_view sha256;  // 64 lowercase hexadecimal digits
};
AgentJar embedded_agent_jar();

// Makes sure the runtime folder holds the carried jar, writing it when it is
// missing or differs, and checks what is on disk afterwards. Answers the jar's
// full path.
Result<std::filesystem::path> ensure_agent_jar(const std::filesystem::path& runtime_folder,
                                               const AgentJar& jar = embedded_agent_jar());

// The eight JVM arguments that load the agent, pointed at the account service.
Result<std::vector<std::string>> agent_arguments(const LauncherConfig& config,
                                                 const std::filesystem::path& runtime_folder,
                                                 const AgentJar& jar = embedded_agent_jar());

}  // namespace zolvantia::core
