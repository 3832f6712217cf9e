#pragma once

#include "project/project_document.h"

#include "media/probe/media_probe.h"
#include "media/probe/sidecar_subtitles.h"

#include <memory>
#include <vector>

namespace vantrel::project {

// What opening, creating or importing a project yields; the project screen takes it over whole.
struct OpenedProject {
    std::shared_ptr<ProjectDocument> document {};
    media::MediaProbe probe {};
    std::vector<media::SidecarSubtitle> sidecars {};
};

} // namespace vantrel::project
