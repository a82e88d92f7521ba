#include "symbols/callgraph.h"

int ELF_InitCallGraph(ELF_CTX* ctx, const CALLGRAPH_OPS*) { return ctx ? 0 : -1; }
void ELF_FreeCallGraph() {}
int ELF_ComputeStackUsage(int) { return -1; }
int ELF_GetHeaviestCallPath(int, int*) { return -1; }
int ELF_FindCallPath(int, int, int, U32*, int, int*) { return 0; }
void ELF_SetCallGraphMsgCallback(CALLGRAPH_MSG_CALLBACK) {}
int ELF_GetCallGraphNumNodes() { return 0; }
const CALLGRAPH_NODE* ELF_GetCallGraphNode(int) { return nullptr; }
int ELF_GetCallGraphRow(int) { return -1; }
int ELF_GetCallGraphNumRoots() { return 0; }
U32 ELF_GetCallGraphNumEdges() { return 0; }
