#pragma once
// The memory windows' side of the command handlers (Show.Memory, Target.SaveMemory) and the memory map's
// (Target.LoadMemoryMap, Target.AddMemorySegment, Show.MemoryMap): the windows in the main window's
// numbering, which is their creation order. Registered while a memory window exists.
void MEMWIN_RegisterService();
void MEMWIN_UnregisterService();
// The memory map's commands alone, while the memory usage window lives.
void MEMWIN_RegisterMapService();
void MEMWIN_UnregisterMapService();
