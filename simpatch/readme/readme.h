// The readme viewer.
#pragma once

void view_readme(const char* start_directory);
