// The V command (the names of all accounts) and the TIME line.
#pragma once

void user_list();
void show_time();
