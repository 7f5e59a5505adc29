#pragma once
// Small Unity scenes written out in tests.

#include <string>
#include <string_view>

namespace tarnel::testing {

// The two header lines and the objects.
inline std::string unity_file(std::string_view objects) {
  return "%YAML 1.1\n%TAG !u! tag:unity3d.com,2011:\n" + std::string(objects);
}

inline std::string unity_game_object(long long id, std::string_view name, std::string_view more = "") {
  return "--- !u!1 &" + std::to_string(id) + "\nGameObject:\n  m_Name: " + std::string(name) + "\n" + std::string(more);
}

// A Transform of a GameObject under a father (0: none); `more` follows m_Father.
inline std::string unity_transform(long long id, long long game_object, long long father, std::string_view more = "") {
  return "--- !u!4 &" + std::to_string(id) + "\nTransform:\n  m_GameObject: {fileID: " + std::to_string(game_object) +
         "}\n  m_Father: {fileID: " + std::to_string(father) + "}\n" + std::string(more);
}

inline std::string unity_behaviour(long long id, long long game_object, std::string_view more = "  m_Enabled: 1\n") {
  return "--- !u!114 &" + std::to_string(id) + "\nMonoBehaviour:\n  m_GameObject: {fileID: " + std::to_string(game_object) +
         "}\n" + std::string(more);
}

}  // namespace tarnel::testing
