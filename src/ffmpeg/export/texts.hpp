#pragma once
// The export's own answers, shared by its forms and its output file.

#include <string_view>

namespace zafro::ffmpeg {

inline constexpr std::string_view cancelled_text = "cancelled";
inline constexpr std::string_view conversion_failed_text = "La conversion a échoué.\n";
inline constexpr std::string_view export_running_text = "Une conversion est déjà en cours.";
inline constexpr std::string_view input_changed_text =
    "La vidéo a été modifiée ou remplacée pendant la conversion : la destination n'a pas été modifiée. "
    "Recommencez une fois la vidéo en place.";
// Completed by short_input_text.
inline constexpr std::string_view short_input_start = "La vidéo se termine plus tôt que prévu : ";

}  // namespace zafro::ffmpeg
