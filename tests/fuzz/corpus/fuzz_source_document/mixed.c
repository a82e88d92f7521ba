int main(void)
{
	/* c */ return "s";}
