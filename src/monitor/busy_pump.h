#pragma once

// Keeps the window alive during a long pass: called once per file examined,
// it lets the platform's non-input events run about every 100 ms (painting,
// the window system's requests; never a click, so no nested run starts and
// nothing else touches the name table or the database mid-pass). The single
// thread the program runs on stays the only one.
void StayResponsive();
