/* A program whose current-task pointer carries the name FreeRTOS gives it, so that a project for it is told
   which RTOS awareness to enable; never run. */
void *volatile pxCurrentTCB;

int main(void)
{
    for (;;)
        pxCurrentTCB = 0;
}
