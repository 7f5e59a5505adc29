#pragma once
// Unity's YAML scene and prefab files, shared by the reader and the writer:
//
//   %YAML 1.1
//   %TAG !u! tag:unity3d.com,2011:
//   --- !u!<class number> &<fileID>[ stripped]
//   <class name>:
//     <fields, block YAML with two-space indentation>
//   --- !u!...                       (one document per object)
//
// Every line ends in LF, or every line in CR LF.

#include <cstdint>
#include <string_view>

namespace tarnel::scene::unity {

inline constexpr std::string_view kYamlLine = "%YAML 1.1";
inline constexpr std::string_view kTagLine = "%TAG !u! tag:unity3d.com,2011:";
inline constexpr std::string_view kObjectStart = "--- !u!";
inline constexpr std::string_view kStripped = " stripped";

// The class numbers that the object graph treats specially.
inline constexpr std::uint32_t kGameObject = 1;
inline constexpr std::uint32_t kTransform = 4;
inline constexpr std::uint32_t kRectTransform = 224;
inline constexpr std::uint32_t kPrefabInstance = 1001;

inline bool is_transform_class(std::uint32_t class_id) { return class_id == kTransform || class_id == kRectTransform; }

}  // namespace tarnel::scene::unity
